#pragma once
// The download history: what was downloaded where, loaded at start-up and
// saved atomically after every change, and opening or deleting what a
// record points at.
#include "model/downloaded_item.h"
#include "model/json.h"
#include "downloads/target_claims.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <memory>
#include <optional>
#include <vector>

namespace kestrel {

class Catalog;

class DownloadHistory : public QObject {
    Q_OBJECT
public:
    explicit DownloadHistory(const Catalog& catalog, QObject* parent = nullptr);

    const std::vector<std::shared_ptr<DownloadedItem>>& downloadedItems() const { return m_items; }
    // download_history.json under the desktop root.
    static QString downloadHistoryFile();

    QCoro::Task<void> loadDownloadedItems();
    // Writes the file; throws when it cannot.
    void saveDownloadedItems();
    // The complete record of the pack whose export folder still exists.
    std::shared_ptr<DownloadedItem> completedLocalItemFor(const Pack& pack) const;
    // Replaces every record of the pack by `item` and saves.
    void record(std::shared_ptr<DownloadedItem> item);
    // An interrupted extraction leaves its record "extracting"; it becomes
    // "failed". True when there was one.
    bool markExtractionFailed(const QString& packId);
    void openDownloaded(const std::shared_ptr<DownloadedItem>& item);
    // Removes the record and then its files, except those a running job of
    // the queue owns (FilesKept) or another record lists. A record whose
    // files are being unpacked is refused; when the history cannot be
    // saved the record stays, its files too, and the failure is raised.
    enum class Deletion { Removed, FilesKept };
    Deletion deleteDownloaded(const std::shared_ptr<DownloadedItem>& item);
    // The paths the queue's jobs own; deleting a record leaves them alone.
    TargetClaims& claims() { return m_claims; }
    const TargetClaims& claims() const { return m_claims; }
    // Puts records in place without saving (tests).
    void replace(std::vector<std::shared_ptr<DownloadedItem>> items);

signals:
    void changed();

private:
    const Catalog& m_catalog;
    std::vector<std::shared_ptr<DownloadedItem>> m_items;
    TargetClaims m_claims;
};

// The location name a record of a finished archive carries.
QString androidLocationName();

}  // namespace kestrel
