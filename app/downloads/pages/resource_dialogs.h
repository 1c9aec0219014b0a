#pragma once
// The two dialogs about a pack already on disk: the one that stops a second
// download of it, and the confirmation before deleting it.
#include <QCoro/QCoroTask>
#include <memory>

namespace kestrel {

struct DownloadedItem;
class FrameState;

QCoro::Task<void> showExistingResourceDialog(FrameState& state, std::shared_ptr<DownloadedItem> record);
QCoro::Task<void> confirmDeleteDownload(FrameState& state, std::shared_ptr<DownloadedItem> record);

// Opens a record's folder; a refusal becomes a message.
void openDownloadedFolder(FrameState& state, const std::shared_ptr<DownloadedItem>& record);

}  // namespace kestrel
