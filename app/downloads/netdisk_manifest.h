#pragma once
// The manifest of a pack's files as the gateway gives it: outside input,
// checked key by key before anything is fetched or written.
#include "model/json.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace kestrel {

// Fails with "资源未关联文件" or "资源文件尚未迁移，请联系管理员更新资源。".
void validateNetdiskManifest(const std::vector<Json>& entries);

// The entries of `files`, each an object; anything else fails with a clear text.
std::vector<Json> manifestEntries(const Json& manifest);

struct ManifestFile {
    QString name;                      // safe as one path component
    std::optional<qint64> bytes;       // exact size, when given
    std::optional<QByteArray> sha256;  // lower-case hex, when given
};

// The file name on disk of entry `index`: file_name made safe, or
// "{pack id}-{index}.bin" when missing or when nothing usable is left.
std::optional<QString> manifestFileName(const Json& entry, const QString& packId, int index);
// Reads name, size and digest of one entry; a key of the wrong type fails.
ManifestFile readManifestFile(const Json& entry, const QString& packId, int index);

// Two entries that would land on one file: the same name, equal once made
// safe or differing only in letter case (one file on Windows), or one named
// like the other's partial file. Fails with the manifest-error text.
void checkDistinctNames(const std::vector<ManifestFile>& files);

// The archive test on the first file's name: a volume set ("….7z.001"), or
// any archive (.7z, .zip, .rar, or a volume set).
bool isVolumeSetName(const QString& safeName);
bool isArchiveName(const QString& safeName);

}  // namespace kestrel
