#pragma once
// What the download button of a card or the detail view does, and how the
// end of a download is told to the user.
#include "catalog/pack.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <QString>
#include <memory>
#include <vector>

namespace kestrel {

struct Job;
class Store;
class VaultAppState;

QCoro::Task<void> _download(VaultAppState& state, std::shared_ptr<Pack> pack);

// The job a download task just put into the queue, or none when the store
// refused before creating one. `before` is the queue as it was before the start.
std::shared_ptr<Job> jobStartedSince(const Store& store, const std::vector<std::shared_ptr<Job>>& before);

// Awaits a started download and tells its result: the message while the
// window is still shown (and `shownOn`, when given, still exists; none for a
// job the user deleted, whose delete said so already), and a desktop
// notification when it finished or failed while the window was not active.
QCoro::Task<void> announceResult(VaultAppState* state, std::shared_ptr<Job> job, QCoro::Task<QString> download,
                                 std::optional<QPointer<QWidget>> shownOn = std::nullopt);

}  // namespace kestrel
