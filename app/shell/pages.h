#pragma once
// Creates the page widget for a page index.
#include "shell/page_id.h"

#include <QWidget>

namespace kestrel {

class Page;
class VaultAppState;

Page* createPage(PageId page, VaultAppState& state, QWidget* parent);

}  // namespace kestrel
