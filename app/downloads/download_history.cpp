/*
 * Keeps the download records in memory and mirrors the whole list to one JSON file under the
 * desktop root. The list in memory leads: a change is made there first and then written out, so
 * after a failed write the next save catches up, while a failed deletion is undone. Records are
 * shared by pointer, and a change of state puts another object into the list instead of editing
 * the one others may hold. Before deleting files, the code asks the path claims of running jobs
 * and the other records whether somebody still needs them.
 */
#include "downloads/download_history.h"
#include "catalog/catalog.h"
#include "downloads/history_file.h"
#include "downloads/job.h"
#include "downloads/local_paths.h"
#include "model/errors.h"
#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace kestrel {

namespace {
bool existsOnDisk(const QString& path)
{
    return !path.isEmpty() && QFileInfo::exists(path);
}
}  // namespace

QString androidLocationName()
{
    return QStringLiteral("所选手机文件夹");
}

DownloadHistory::DownloadHistory(const Catalog& catalog, QObject* parent) : QObject(parent), m_catalog(catalog) {}

QString DownloadHistory::downloadHistoryFile()
{
    return joinPath(desktopRoot(), QStringLiteral("download_history.json"));
}

QCoro::Task<void> DownloadHistory::loadDownloadedItems()
{
    // Collected apart from m_items, so a missing list or an exception leaves the current records
    // untouched and sends no changed().
    std::vector<std::shared_ptr<DownloadedItem>> loaded;
    try {
        removeAbandonedSaves(downloadHistoryFile(), 60);
        const std::optional<Json> list = readHistoryFile(downloadHistoryFile());
        if (!list)
            co_return;
        for (const Json& element : *list) {
            // Not an object: the load ends here with what it has read.
            if (!element.is_object())
                break;
            // The last argument counts the records accepted so far, not the position in the file:
            // if the first element yields no item, the second is also read with 0.
            std::shared_ptr<DownloadedItem> item = historyItemFrom(element, m_catalog.packs(), int(loaded.size()));
            if (item)
                loaded.push_back(std::move(item));
        }
    } catch (...) {
        co_return;
    }
    m_items = std::move(loaded);
    emit changed();
}

void DownloadHistory::saveDownloadedItems()
{
    if (!QDir().mkpath(desktopRoot()))
        throw FormatError(QStringLiteral("无法保存下载记录：无法创建文件夹 %1").arg(desktopRoot()));
    writeHistoryFile(downloadHistoryFile(), historyJson(m_items));
}

void DownloadHistory::replace(std::vector<std::shared_ptr<DownloadedItem>> items)
{
    m_items = std::move(items);
    emit changed();
}

std::shared_ptr<DownloadedItem> DownloadHistory::completedLocalItemFor(const Pack& pack) const
{
    // The state is compared before the disk is asked, so only complete records of this pack cost a
    // lookup, and a half-unpacked folder does not count although it exists.
    for (const auto& item : m_items)
        if (item->pack.id == pack.id && item->extractionState == QLatin1String("complete") &&
            existsOnDisk(item->exportPath))
            return item;
    return nullptr;
}

void DownloadHistory::record(std::shared_ptr<DownloadedItem> item)
{
    // Drops every record with the same pack id and puts the new one last: A, B, A with a new A
    // becomes B, A.
    std::vector<std::shared_ptr<DownloadedItem>> kept;
    for (const auto& existing : m_items)
        if (existing->pack.id != item->pack.id)
            kept.push_back(existing);
    kept.push_back(std::move(item));
    m_items.swap(kept);
    // The record describes what is on disk whether or not the file takes it:
    // memory keeps it, the next save writes it, and the caller says why not now.
    try {
        saveDownloadedItems();
    } catch (...) {
        emit changed();
        throw;
    }
    emit changed();
}

bool DownloadHistory::markExtractionFailed(const QString& packId)
{
    auto it = std::find_if(m_items.begin(), m_items.end(), [&](const auto& item) {
        return item->pack.id == packId && item->extractionState == QLatin1String("extracting");
    });
    if (it == m_items.end())
        return false;
    // Works on a copy, because a job or a view may hold the old object; only the list's pointer is
    // exchanged.
    auto failed = std::make_shared<DownloadedItem>(**it);
    failed->extractionState = QStringLiteral("failed");
    failed->androidFolderUri.reset();
    failed->androidLocationName.reset();
    *it = std::move(failed);
    try {
        saveDownloadedItems();
    } catch (...) {
        // The job fails either way; the next save writes the record.
    }
    emit changed();
    return true;
}

void DownloadHistory::openDownloaded(const std::shared_ptr<DownloadedItem>& item)
{
    if (!Platform::current().openFolder(item->exportPath))
        throw FormatError(QStringLiteral("无法打开保存位置。"));
}

DownloadHistory::Deletion DownloadHistory::deleteDownloaded(const std::shared_ptr<DownloadedItem>& item)
{
    const QStringList paths = historyItemPaths(*item, desktopRoot());
    QStringList removable;
    bool keptForJob = false;
    for (const QString& path : paths) {
        if (const std::shared_ptr<Job> holder = m_claims.runningHolder(path, nullptr)) {
            // 7-Zip writes there: the record is what the job will complete.
            if (holder->extracting)
                throw StateError(QStringLiteral("解压进行中，请等待完成后再删除。"));
            keptForJob = true;
            continue;
        }
        // A path another record lists is that record's, not this one's.
        const bool listedElsewhere = std::any_of(m_items.begin(), m_items.end(), [&](const auto& other) {
            // Records are compared by pointer, so a newer record of the same pack counts as
            // another one and protects the paths it shares.
            if (other == item)
                return false;
            const QStringList theirs = historyItemPaths(*other, desktopRoot());
            return std::any_of(theirs.begin(), theirs.end(), [&](const QString& p) { return pathsOverlap(p, path); });
        });
        if (!listedElsewhere)
            removable << path;
    }
    const auto at = std::find(m_items.begin(), m_items.end(), item);
    // A record that is no longer listed ends here, with no file removed and nothing saved.
    if (at == m_items.end())
        return keptForJob ? Deletion::FilesKept : Deletion::Removed;
    // Kept as a number because erase() invalidates the iterator. Deleting B from A, B, C gives 1,
    // and a failed save puts B back before C.
    const auto index = at - m_items.begin();
    m_items.erase(at);
    try {
        saveDownloadedItems();
    } catch (...) {
        // Nothing was removed: the record and its files stay as they were.
        m_items.insert(m_items.begin() + index, item);
        throw;
    }
    // Files go only after the shortened list has been written; the other way round, a failed save
    // would leave a record pointing at removed files.
    removePaths(removable);
    for (const QString& path : removable)
        m_claims.forget(path);
    emit changed();
    return keptForJob ? Deletion::FilesKept : Deletion::Removed;
}

}  // namespace kestrel
