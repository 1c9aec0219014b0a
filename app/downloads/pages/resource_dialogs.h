#pragma once
// The two dialogs about a pack already on disk: the one that stops a second
// download of it, and the confirmation before deleting it.
#include <QCoro/QCoroTask>
#include <memory>

namespace kestrel {

struct DownloadedItem;
class VaultAppState;

QCoro::Task<void> _showExistingResourceDialog(VaultAppState& state, std::shared_ptr<DownloadedItem> record);
QCoro::Task<void> _confirmDeleteDownload(VaultAppState& state, std::shared_ptr<DownloadedItem> record);

// Opens a record's folder; a refusal becomes a message.
void openDownloadedFolder(VaultAppState& state, const std::shared_ptr<DownloadedItem>& record);

}  // namespace kestrel
