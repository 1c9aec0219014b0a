#pragma once
// Creates the page widget for a page index.
#include "shell/frame/page_id.h"

#include <QWidget>

namespace kestrel {

class Page;
class FrameState;

Page* createPage(PageId page, FrameState& state, QWidget* parent);

}  // namespace kestrel
