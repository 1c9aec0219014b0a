#pragma once
// The end of a download told on the desktop while the window is in the
// background; clicking the notification brings the window to the queue.
#include <QString>

namespace kestrel {

class FrameState;

void notifyDesktop(FrameState& state, const QString& title, const QString& body);

}  // namespace kestrel
