#pragma once
// The download queue page and the downloaded-resources page.
#include <QWidget>

namespace kestrel {

class Page;
class VaultAppState;

Page* _downloads(VaultAppState& state, QWidget* parent);
Page* _downloaded(VaultAppState& state, QWidget* parent);

}  // namespace kestrel
