#pragma once
// What the download button of a card or the detail view does, and how the
// end of a download is told to the user.
#include "model/pack.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

namespace kestrel {

struct Job;
class FrameState;

// Checks, asks for a folder, queues the pack and tells the result.
QCoro::Task<void> downloadAction(FrameState& state, std::shared_ptr<Pack> pack);

// Where the folder picker opens: the folder chosen last, else the export root.
QString downloadPickerStart(const FrameState& state);

// Awaits a started download and tells its result: the message while the
// window is still shown (and `shownOn`, when given, still exists; none for a
// job the user deleted, whose delete said so already), and a desktop
// notification when it finished or failed while the window was not active.
QCoro::Task<void> announceResult(FrameState* state, std::shared_ptr<Job> job, QCoro::Task<QString> download,
                                 std::optional<QPointer<QWidget>> shownOn = std::nullopt);

}  // namespace kestrel
