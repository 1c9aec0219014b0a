// The download history: loading it at start-up, saving it atomically, and
// opening or deleting what a record points at.
#include "core/errors.h"
#include "core/store.h"
#include "downloads/downloaded_item.h"
#include "downloads/history_file.h"
#include "downloads/job.h"
#include "downloads/local_paths.h"
#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>

namespace kestrel {

namespace {
bool existsOnDisk(const QString& path)
{
    return !path.isEmpty() && QFileInfo::exists(path);
}
}  // namespace

QString Store::_downloadHistoryFile() const
{
    return _joinPath(_desktopRoot(), QStringLiteral("download_history.json"));
}

QString Store::_androidLocationName()
{
    return QStringLiteral("所选手机文件夹");
}

QCoro::Task<void> Store::loadDownloadedItems()
{
    std::vector<std::shared_ptr<DownloadedItem>> loaded;
    try {
        removeAbandonedSaves(_downloadHistoryFile(), 60);
        const std::optional<Json> list = readHistoryFile(_downloadHistoryFile());
        if (!list)
            co_return;
        for (const Json& element : *list) {
            // Not an object: the load ends here with what it has read.
            if (!element.is_object())
                break;
            std::shared_ptr<DownloadedItem> item = historyItemFrom(element, *this, int(loaded.size()));
            if (item)
                loaded.push_back(std::move(item));
        }
    } catch (...) {
        co_return;
    }
    downloadedItems = std::move(loaded);
    notify(StoreAspect::DownloadHistory);
}

void Store::_saveDownloadedItems()
{
    if (!QDir().mkpath(_desktopRoot()))
        throw FormatError(QStringLiteral("无法创建文件夹：%1").arg(_desktopRoot()));
    writeHistoryFile(_downloadHistoryFile(), historyJson(downloadedItems));
}

std::shared_ptr<DownloadedItem> Store::completedLocalItemFor(const Pack& pack) const
{
    for (const auto& item : downloadedItems)
        if (item->pack.id == pack.id && item->extractionState == QLatin1String("complete") &&
            existsOnDisk(item->exportPath))
            return item;
    return nullptr;
}

void Store::openDownloaded(const std::shared_ptr<DownloadedItem>& item)
{
    if (!Platform::current().openFolder(item->exportPath))
        throw FormatError(QStringLiteral("无法打开保存位置。"));
}

void Store::openCompletedJob(const std::shared_ptr<Job>& job)
{
    if (!job->done)
        throw StateError(QStringLiteral("资源尚未完成下载和保存。"));
    std::shared_ptr<DownloadedItem> item = job->savedItem ? job->savedItem : completedLocalItemFor(job->pack);
    if (!item)
        throw StateError(QStringLiteral("文件已被移除或尚未成功保存，请在已下载资源中检查。"));
    if (item->extractionPending())
        throw StateError(QStringLiteral("资源尚未完成解压和保存。"));
    if ((item->androidFolderUri && !item->androidFolderUri->isEmpty()) || existsOnDisk(item->exportPath)) {
        openDownloaded(item);
        return;
    }
    throw StateError(QStringLiteral("文件已被移除，请在已下载资源中检查。"));
}

void Store::deleteDownloaded(const std::shared_ptr<DownloadedItem>& item)
{
    removePaths(historyItemPaths(*item, _desktopRoot()));
    downloadedItems.erase(std::remove(downloadedItems.begin(), downloadedItems.end(), item), downloadedItems.end());
    _saveDownloadedItems();
    notify(StoreAspect::DownloadHistory);
}

}  // namespace kestrel
