/*
 * Turns finished downloads into a JSON array on disk and back, and works out which paths may go
 * when a record is deleted. An array from readHistoryFile is taken apart one element at a time by
 * historyItemFrom; historyJson builds the array that writeHistoryFile stores. The functions share
 * no state, but the keys and state words of historyItemFrom and historyJson must stay in step. The
 * export and cache paths carry meaning together: historyItemPaths takes equal ones as a pack
 * without a folder of its own.
 */
#include "downloads/history_file.h"
#include "model/errors.h"
#include "downloads/local_paths.h"
#include "model/pack.h"
#include "model/downloaded_item.h"
#include "platform/durable_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

namespace kestrel {

namespace {
// Our own file, but read before anything else works: a runaway file is refused, not loaded.
constexpr qint64 kMaxHistoryBytes = 64 * 1024 * 1024;
// Every temporary file of a save carries this after the file's own name, so
// the clean-up at start-up touches nothing else beside it (a user's backup).
const char* const kSaveSuffix = ".kestrel-save-";

std::optional<QString> textOf(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    return value ? std::optional<QString>(textForm(*value)) : std::nullopt;
}

Json textOrNull(const std::optional<QString>& text)
{
    return text ? Json(ss(*text)) : Json(nullptr);
}

// Gives two spellings of one path the same text, so they can be compared as strings. Symbolic
// links are not resolved: a link and its destination stay different.
QString absoluteClean(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// A folder that holds the desktop root (or is it), the home folder or the file system root.
bool tooBroad(const QString& path, const QString& desktopRoot)
{
    const QString clean = absoluteClean(path);
    const QString root = absoluteClean(desktopRoot);
    const QString home = absoluteClean(QDir::homePath());
    // The added slash keeps neighbours apart: "/data/a" holds "/data/a/x" but not "/data/ab". For
    // "/" it would look for "//" and match nothing, hence the separate isRoot() test below.
    const auto holds = [&](const QString& inner) { return inner == clean || inner.startsWith(clean + u'/'); };
    return path.isEmpty() || QDir(clean).isRoot() || holds(root) || holds(home);
}
}  // namespace

std::optional<Json> readHistoryFile(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    if (file.size() > kMaxHistoryBytes)
        throw FormatError(QStringLiteral("download_history.json is too large"));
    if (!file.open(QIODevice::ReadOnly))
        throw FormatError(file.errorString());
    const QByteArray bytes = file.readAll();
    Json list = parseJson(bytes);
    if (!list.is_array())
        throw FormatError(QStringLiteral("download_history.json is not a list"));
    return list;
}

void writeHistoryFile(const QString& path, const Json& list)
{
    const auto failed = [](const QString& reason) {
        return FormatError(QStringLiteral("无法保存下载记录：%1").arg(reason));
    };
    // Lies beside the target so that the rename stays within one file system. The name must keep
    // matching the pattern in removeAbandonedSaves, or leftovers would stay for good.
    QTemporaryFile file(path + QLatin1String(kSaveSuffix) + QStringLiteral("XXXXXX"));
    if (!file.open())
        throw failed(file.errorString());
    const std::string text = list.dump(2);
    // A short write counts as a failure too. The flush has to come before the rename, otherwise a
    // power cut could leave the new name on incomplete contents.
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !syncToDisk(file))
        throw failed(file.errorString());
    // QTemporaryFile creates its file for the owner alone, and the rename would carry that mode
    // over to the history file.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                        QFileDevice::ReadOther);
    const QString temporary = file.fileName();
    file.close();
    // The rename replaces the old file in one step: a crash leaves the old
    // file or the new one, never a mix.
    QString reason;
    if (!replaceFile(temporary, path, &reason))
        throw failed(reason);
    // Automatic removal stays on until the rename has worked, so every throw above also deletes
    // the temporary file.
    file.setAutoRemove(false);
}

void removeAbandonedSaves(const QString& path, int minAgeSeconds)
{
    const QFileInfo info(path);
    const QFileInfoList found =
        info.dir().entryInfoList({info.fileName() + QLatin1String(kSaveSuffix) + QStringLiteral("*")},
                                 QDir::Files | QDir::Hidden | QDir::System);
    // With 3600 the limit is one hour ago, and a file last changed exactly then is removed as
    // well. Younger ones stay.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-minAgeSeconds);
    for (const QFileInfo& temp : found)
        if (temp.lastModified().toUTC() <= before)
            QFile::remove(temp.filePath());
}

std::shared_ptr<DownloadedItem> historyItemFrom(const Json& element, const std::vector<std::shared_ptr<Pack>>& packs,
                                                int readSoFar)
{
    const QString exportPath = textOf(element, "export_path").value_or(QString());
    if (exportPath.isEmpty() || !QFileInfo::exists(exportPath))
        return nullptr;
    auto item = std::make_shared<DownloadedItem>();
    item->exportPath = exportPath;
    // An element without an id gets one from the caller's count, "local-3" for 3, so the count
    // must differ between elements to keep such ids apart.
    const QString packId = textOf(element, "pack_id").value_or(QStringLiteral("local-%1").arg(readSoFar));
    const auto known = std::find_if(packs.begin(), packs.end(), [&](const auto& p) { return p->id == packId; });
    if (known != packs.end()) {
        // The catalogue's pack is copied whole: the game, title and resource fields stored in the
        // element are then ignored.
        item->pack = **known;
    } else {
        Pack& pack = item->pack;
        pack.id = packId;
        pack.source = QStringLiteral("local");
        pack.game = textOf(element, "game").value_or(QStringLiteral("本地资源"));
        pack.title = textOf(element, "title").value_or(QString());
        pack.resourceId = textOf(element, "resource_id");
        pack.resourceName = textOf(element, "resource_name");
    }
    // Without a cache path both paths become equal, so deleting this record removes just the files
    // it lists, not the folder.
    item->cachePath = textOf(element, "cache_path").value_or(exportPath);
    if (const std::optional<QString> state = textOf(element, "extraction_state")) {
        item->extractionState = *state;
    } else {
        // An element without a state is judged by its pending flag: set means the unpacking never
        // ended, so "failed"; absent or unset means "complete".
        const Json* pending = member(element, "extraction_pending");
        item->extractionState = pending && isTrueOr1(*pending) ? QStringLiteral("failed") : QStringLiteral("complete");
    }
    if (item->extractionState == QLatin1String("extracting")) {
        // The client stopped during an extraction: only the marker tells it finished.
        const bool marker = QFileInfo(joinPath(exportPath, QStringLiteral(".kestrel_extract_complete"))).isFile();
        item->extractionState = marker ? QStringLiteral("complete") : QStringLiteral("failed");
    }
    item->androidTreeUri = textOf(element, "android_tree_uri");
    item->androidFolderUri = textOf(element, "android_folder_uri");
    item->androidLocationName = textOf(element, "android_location_name");
    // A name that safeComponent would alter is dropped while the rest of the record is kept. If
    // none remain, deleting a plain pack removes nothing from its folder.
    if (const Json* files = member(element, "files"); files && files->is_array()) {
        for (const Json& name : *files) {
            // Only plain names inside the folder; anything else is not ours to delete.
            if (!name.is_string())
                continue;
            const QString text = qs(name.get<std::string>());
            if (!text.isEmpty() && safeComponent(text, QString()) == text)
                item->files << text;
        }
    }
    return item;
}

Json historyJson(const std::vector<std::shared_ptr<DownloadedItem>>& items)
{
    // Starts as an explicit array: a default Json is null, and readHistoryFile would refuse the
    // file saved from an empty list.
    Json list = Json::array();
    for (const auto& item : items) {
        Json record = Json::object();
        record["pack_id"] = ss(item->pack.id);
        record["resource_id"] = textOrNull(item->pack.resourceId);
        record["resource_name"] = textOrNull(item->pack.resourceName);
        record["game"] = ss(item->pack.game);
        record["title"] = ss(item->pack.title);
        record["export_path"] = ss(item->exportPath);
        record["cache_path"] = ss(item->cachePath);
        // Stored as it stands, even "extracting": the next read settles that state by the marker
        // file.
        record["extraction_state"] = ss(item->extractionState);
        if (item->androidTreeUri && !item->androidTreeUri->isEmpty())
            record["android_tree_uri"] = ss(*item->androidTreeUri);
        if (item->androidFolderUri && !item->androidFolderUri->isEmpty())
            record["android_folder_uri"] = ss(*item->androidFolderUri);
        if (item->androidLocationName && !item->androidLocationName->isEmpty())
            record["android_location_name"] = ss(*item->androidLocationName);
        if (!item->files.isEmpty()) {
            Json files = Json::array();
            for (const QString& name : item->files)
                files.push_back(ss(name));
            record["files"] = files;
        }
        list.push_back(std::move(record));
    }
    return list;
}

QStringList historyItemPaths(const DownloadedItem& item, const QString& desktopRoot)
{
    QStringList paths;
    if (absoluteClean(item.exportPath) == absoluteClean(item.cachePath)) {
        // A plain pack shares its folder with other packs and the user's files.
        // A tampered record may name the station's own folder (or home) as one of its files.
        for (const QString& name : item.files)
            if (!name.isEmpty() && safeComponent(name, QString()) == name &&
                !tooBroad(joinPath(item.exportPath, name), desktopRoot))
                paths << joinPath(item.exportPath, name);
        return paths;
    }
    // Each path is tested by itself, so one may be dropped and the other kept. With the desktop
    // root "/d/station", "/d" is left out because it holds the root, while "/d/station/pack"
    // passes.
    for (const QString& path : {item.exportPath, item.cachePath})
        if (!paths.contains(path) && !tooBroad(path, desktopRoot))
            paths << path;
    return paths;
}

}  // namespace kestrel
