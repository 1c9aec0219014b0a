#pragma once
// The file download_history.json: records to and from JSON, and a write that
// replaces the file whole or not at all.
#include "model/json.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace kestrel {

struct Pack;
struct DownloadedItem;

// The file's array; nothing when the file does not exist. Throws when it
// cannot be read or is not a JSON array.
std::optional<Json> readHistoryFile(const QString& path);
// Temporary file in the same folder, flushed, then renamed over the old one,
// so a crash mid-write leaves the old file or the new one, never a mix.
void writeHistoryFile(const QString& path, const Json& list);
// Removes the temporary files that saves cut short by a crash left beside
// `path` (named by the save itself; nothing else there is touched), when
// older than `minAgeSeconds` (a save of another run may be under way).
void removeAbandonedSaves(const QString& path, int minAgeSeconds);

// One element of the file as a record (the catalogue's pack when known, else a
// stand-alone one); nothing when its export path is empty or gone.
std::shared_ptr<DownloadedItem> historyItemFrom(const Json& element, const std::vector<std::shared_ptr<Pack>>& packs,
                                                int readSoFar);
Json historyJson(const std::vector<std::shared_ptr<DownloadedItem>>& items);

// What deleting a record removes: an archive's export and cache folders; for
// a plain pack (both paths the target folder) only its own files in it.
// Never the desktop root or a folder above it.
QStringList historyItemPaths(const DownloadedItem& item, const QString& desktopRoot);

}  // namespace kestrel
