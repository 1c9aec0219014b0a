#pragma once
// Creates the page widget for a page index.
#include <QWidget>

namespace kestrel {

class Page;
class VaultAppState;

Page* createPage(int index, VaultAppState& state, QWidget* parent);

}  // namespace kestrel
