#pragma once
// The update offer: the dialog, the download with progress, the hand-off.
namespace kestrel {

class FrameState;

// Offers the published release; `required` leaves only updating or quitting.
void openUpdateAction(FrameState& state, bool required);

}  // namespace kestrel
