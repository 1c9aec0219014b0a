#pragma once
// The help centre: tips, the ticket form and the user's tickets.
class QWidget;

namespace kestrel {

class Page;
class VaultAppState;

Page* _help(VaultAppState& state, QWidget* parent);

}  // namespace kestrel
