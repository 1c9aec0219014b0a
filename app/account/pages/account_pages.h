#pragma once
// The account page and the membership page.
class QWidget;

namespace kestrel {

class Page;
class FrameState;

Page* createAccountPage(FrameState& state, QWidget* parent);
Page* createMembershipPage(FrameState& state, QWidget* parent);

}  // namespace kestrel
