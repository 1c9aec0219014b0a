/*
 * Turns the gateway's JSON manifest into checked C++ values and judges file names. manifestEntries
 * yields the list of objects, validateNetdiskManifest tests that list as a whole, and
 * readManifestFile converts one entry, taking its name from manifestFileName. A failed check
 * throws a StateError whose text is meant for the user. The functions share no changing state, so
 * the order of calls matters only because each needs the result of the one before.
 */
#include "downloads/netdisk_manifest.h"
#include "model/errors.h"
#include "downloads/local_paths.h"

#include <QRegularExpression>
#include <cmath>
#include <map>

namespace kestrel {

namespace {
// Larger than any disk: a size beyond it is a broken manifest, not a file.
constexpr double kMaxFileBytes = 1e15;

StateError malformed(int index, const char* key)
{
    // The index counts from 0 and the message from 1, so index 0 is reported as file 1.
    return StateError(
        QStringLiteral("资源清单格式不正确：第 %1 个文件的 %2 无效。").arg(index + 1).arg(QLatin1String(key)));
}
}  // namespace

void validateNetdiskManifest(const std::vector<Json>& entries)
{
    // Once this has passed, the first entry can be taken without a test, as the download does with
    // files.front().
    if (entries.empty())
        throw StateError(QStringLiteral("资源未关联文件"));
    for (const Json& entry : entries) {
        const Json* key = member(entry, "object_key");
        const QString text = key ? textForm(*key) : QString();
        if (!text.startsWith(QLatin1String("feijipan:")))
            throw StateError(QStringLiteral("资源文件尚未迁移，请联系管理员更新资源。"));
    }
}

std::vector<Json> manifestEntries(const Json& manifest)
{
    const Json* files = member(manifest, "files");
    if (!files || !files->is_array())
        throw StateError(QStringLiteral("资源清单格式不正确：缺少文件列表。"));
    std::vector<Json> entries;
    entries.reserve(files->size());
    for (const Json& entry : *files) {
        if (!entry.is_object())
            throw StateError(QStringLiteral("资源清单格式不正确：第 %1 个文件不是对象。").arg(entries.size() + 1));
        entries.push_back(entry);
    }
    return entries;
}

std::optional<QString> manifestFileName(const Json& entry, const QString& packId, int index)
{
    // Pack p7 and index 0 give "p7-0.bin". The pack id may hold characters a file name cannot, so
    // this name goes through safeComponent as well.
    const QString fallback = QStringLiteral("%1-%2.bin").arg(packId).arg(index);
    const Json* name = member(entry, "file_name");
    if (!name)
        return safeComponent(fallback, QStringLiteral("file-%1.bin").arg(index));
    // A missing name is replaced, but one of the wrong type is an error: the empty result makes
    // readManifestFile throw.
    if (!name->is_string())
        return std::nullopt;
    return safeComponent(qs(name->get<std::string>()),
                         safeComponent(fallback, QStringLiteral("file-%1.bin").arg(index)));
}

ManifestFile readManifestFile(const Json& entry, const QString& packId, int index)
{
    ManifestFile file;
    const std::optional<QString> name = manifestFileName(entry, packId, index);
    if (!name)
        throw malformed(index, "file_name");
    file.name = *name;
    if (const Json* bytes = member(entry, "bytes")) {
        if (!bytes->is_number())
            throw malformed(index, "bytes");
        const double value = bytes->get<double>();
        // The range is tested on the double first, because converting a value beyond the range of
        // qint64 is undefined.
        if (!std::isfinite(value) || value < 0 || value > kMaxFileBytes)
            throw malformed(index, "bytes");
        // Integers are read as such; a float loses its fraction, so 1536.7 becomes 1536.
        file.bytes = bytes->is_number_float() ? qint64(value) : bytes->get<qint64>();
    }
    if (const Json* sha = member(entry, "sha256")) {
        static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
        if (!sha->is_string() || !hex.match(qs(sha->get<std::string>())).hasMatch())
            throw malformed(index, "sha256");
        // Brought to one letter case, so the same digest has one spelling however the manifest
        // wrote it.
        file.sha256 = QByteArray::fromStdString(sha->get<std::string>()).toLower();
    }
    return file;
}

void checkDistinctNames(const std::vector<ManifestFile>& files)
{
    // Each name, and the work names a transfer writes beside it, against every earlier one.
    std::map<QString, size_t> taken;
    for (size_t i = 0; i < files.size(); ++i) {
        const QString name = files[i].name.toCaseFolded();
        // Testing and claiming three names makes the order of entries irrelevant: of "a" and
        // "a.downloading", whichever comes second meets a name the first has claimed. Claims
        // follow the tests, so a file does not collide with itself.
        for (const QString& used : {name, name + QStringLiteral(".downloading"), name + QStringLiteral(".copying")}) {
            const auto earlier = taken.find(used);
            if (earlier != taken.end() && earlier->second != i)
                throw StateError(QStringLiteral("资源清单格式不正确：第 %1 个文件与第 %2 个文件同名。")
                                     .arg(i + 1)
                                     .arg(earlier->second + 1));
        }
        for (const QString& used : {name, name + QStringLiteral(".downloading"), name + QStringLiteral(".copying")})
            taken.emplace(used, i);
    }
}

bool isVolumeSetName(const QString& safeName)
{
    // Any number of digits counts, so "a.7z.002" is a volume name just as "a.7z.001" is.
    static const QRegularExpression volume(QStringLiteral("\\.7z\\.\\d+$"));
    return volume.match(safeName.trimmed().toLower()).hasMatch();
}

bool isArchiveName(const QString& safeName)
{
    const QString name = safeName.trimmed().toLower();
    return isVolumeSetName(name) || name.endsWith(QLatin1String(".7z")) || name.endsWith(QLatin1String(".zip")) ||
           name.endsWith(QLatin1String(".rar"));
}

}  // namespace kestrel
