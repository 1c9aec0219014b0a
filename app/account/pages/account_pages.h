#pragma once
// The account page and the membership page.
class QWidget;

namespace kestrel {

class Page;
class VaultAppState;

Page* _account(VaultAppState& state, QWidget* parent);
Page* _membership(VaultAppState& state, QWidget* parent);

}  // namespace kestrel
