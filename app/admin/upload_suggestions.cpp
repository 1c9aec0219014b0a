/*
 * Derives editor values from linked netdisk files: share links in pasted text, a title, a total
 * size and an order for split archives. Adding files is the main path: addLinkedFiles sorts the
 * new entries by volume, drops those already linked, then lets fillEmptyDetails derive names and
 * size from the whole list. Both functions that change the list work directly on
 * ResourceEditorState and set its filesChanged flag when the list really changed. The other
 * functions hold no state, and the parsers answer with an empty optional when there is nothing
 * sound to suggest.
 */
#include "admin/upload_suggestions.h"
#include "admin/resource_editor_state.h"
#include "build_settings.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <algorithm>
#include <limits>
#include <map>

namespace kestrel {

namespace {

QString objectKeyOf(const Json& entry)
{
    // The object test comes before the member lookup, so an entry of another JSON type gives an
    // empty key.
    const Json* key = entry.is_object() ? member(entry, "object_key") : nullptr;
    return key ? textForm(*key) : QString();
}

QString fileNameOf(const Json& entry)
{
    const Json* name = entry.is_object() ? member(entry, "file_name") : nullptr;
    return name ? textForm(*name) : QString();
}

struct Volume {
    QString archive;  // lower-cased name of the whole archive
    qint64 number = 0;
};

// Reads the archive and the volume number out of a file name. "Game.7z.002" gives {"game.7z", 2}
// and "Game.part2.rar" gives {"game.rar", 2}; a plain "Game.7z" is no volume. Lower-casing lets
// volumes whose names differ only in case fall into one group. At most nine digits are accepted,
// so the conversion to a number cannot overflow.
std::optional<Volume> volumeOf(const QString& fileName)
{
    static const QRegularExpression numbered(QStringLiteral("^(.*\\.(?:7z|zip|rar))\\.(\\d{3,9})$"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression parts(QStringLiteral("^(.*)\\.part(\\d{1,9})\\.rar$"),
                                          QRegularExpression::CaseInsensitiveOption);
    const QString name = fileName.trimmed();
    if (const auto m = numbered.match(name); m.hasMatch())
        return Volume{m.captured(1).toLower(), m.captured(2).toLongLong()};
    if (const auto m = parts.match(name); m.hasMatch())
        return Volume{m.captured(1).toLower() + QStringLiteral(".rar"), m.captured(2).toLongLong()};
    return std::nullopt;
}

}  // namespace

QString shareHost()
{
    // The setting may be written as an address; links name the host alone.
    const QString setting = QString::fromUtf8(build::shareHost).trimmed();
    const QUrl url(setting);
    // A bare host has no scheme and is returned as written. Text such as "name:8080" parses as the
    // scheme "name" without a host, which is why the host is tested as well.
    return url.scheme().isEmpty() || url.host().isEmpty() ? setting : url.host();
}

// The host is escaped so that its dots match only dots. A query ends at white space, a quote, an
// angle bracket or one of the listed Chinese punctuation marks, so a link inside a sentence does
// not swallow the text after it.
QStringList shareLinks(const QString& text, const QString& host)
{
    // An id runs to its last letter or digit: a longer one is no link.
    const QRegularExpression pattern(QStringLiteral("https://") + QRegularExpression::escape(host) +
                                         QStringLiteral("/s/[A-Za-z0-9]{4,64}(?![A-Za-z0-9])"
                                                        "(?:\\?[^\\s<>\"'，。；]+)?"),
                                     QRegularExpression::CaseInsensitiveOption |
                                         QRegularExpression::UseUnicodePropertiesOption);
    QStringList links;
    QSet<QString> seen;
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QString link = it.next().captured(0);
        // Duplicates are compared exactly although the pattern ignores case: two ids that differ
        // only in case remain two links.
        if (!seen.contains(link)) {
            seen.insert(link);
            links << link;
        }
    }
    return links;
}

std::optional<QString> titleFromFileName(const QString& fileName)
{
    static const QRegularExpression volume(QStringLiteral("\\.(?:7z|zip|rar)\\.\\d{3,}$"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression part(QStringLiteral("\\.part\\d+\\.rar$"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression extension(QStringLiteral("\\.(?:7z|zip|rar|apk|xapk|exe|msi|pdf|mp4)$"),
                                              QRegularExpression::CaseInsensitiveOption);
    QString name = fileName.trimmed();
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    name = name.mid(cut + 1);
    // The order matters: a volume suffix goes first, which can uncover an extension for the last
    // pattern. "game.zip.7z.001" becomes "game.zip" and then "game".
    for (const QRegularExpression* suffix : {&volume, &part, &extension}) {
        const auto match = suffix->match(name);
        if (match.hasMatch())
            name.truncate(match.capturedStart());
    }
    name = name.trimmed();
    // Nothing usable is left of a name such as ".zip", or of a path that ends in a slash.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return std::nullopt;
    return name;
}

// One unusable entry voids the whole result, because a partial sum would pass for the full size.
std::optional<QString> sizeFromFiles(const std::vector<Json>& entries)
{
    if (entries.empty())
        return std::nullopt;
    qint64 total = 0;
    for (const Json& entry : entries) {
        const Json* bytes = entry.is_object() ? member(entry, "bytes") : nullptr;
        if (!bytes || !(bytes->is_number_integer() || bytes->is_number_unsigned()))
            return std::nullopt;
        // Checked before the signed read below, where a larger unsigned value would not fit.
        if (bytes->is_number_unsigned() && bytes->get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        const qint64 value = bytes->get<qint64>();
        // Comparing with the maximum minus the value keeps the test itself from overflowing; that
        // subtraction needs a positive value, so the sign is tested first.
        if (value <= 0 || total > std::numeric_limits<qint64>::max() - value)
            return std::nullopt;
        total += value;
    }
    constexpr qint64 kGiB = 1073741824, kMiB = 1048576;
    // Units are powers of 1024 and the largest that fits is taken: 1536 bytes give "1.50 KB",
    // while 1023 stay "1023 B".
    if (total >= kGiB)
        return QString::number(double(total) / double(kGiB), 'f', 2) + QStringLiteral(" GB");
    if (total >= kMiB)
        return QString::number(double(total) / double(kMiB), 'f', 2) + QStringLiteral(" MB");
    if (total < 1024)
        return QString::number(total) + QStringLiteral(" B");
    return QString::number(double(total) / 1024.0, 'f', 2) + QStringLiteral(" KB");
}

void fillEmptyDetails(ResourceEditorState& state)
{
    if (state.files.empty())
        return;
    // Each field is tested on its own, so text already typed into one survives while the others
    // are filled.
    if (const std::optional<QString> suggestion = titleFromFileName(fileNameOf(state.files.front()))) {
        if (state.name.trimmed().isEmpty())
            state.name = *suggestion;
        if (state.title.trimmed().isEmpty())
            state.title = *suggestion;
        if (!state.platforms.empty() && state.platforms.front().game.trimmed().isEmpty())
            state.platforms.front().game = *suggestion;
    }
    if (state.autoSize) {
        // When no total can be computed, the size already in the editor stays.
        if (const std::optional<QString> size = sizeFromFiles(state.files))
            state.size = *size;
    }
}

std::vector<Json> inVolumeOrder(std::vector<Json> entries)
{
    // Maps each archive to the indexes of its volumes, ascending because the entries are visited
    // in order.
    std::map<QString, std::vector<size_t>> archives;
    std::vector<std::optional<Volume>> volumes;
    for (size_t i = 0; i < entries.size(); ++i) {
        volumes.push_back(volumeOf(fileNameOf(entries[i])));
        if (volumes.back())
            archives[volumes.back()->archive].push_back(i);
    }
    std::vector<Json> out = entries;
    for (const auto& [archive, places] : archives) {
        std::vector<size_t> order = places;
        // Sorts indexes, not entries, and keeps volumes with equal numbers in their given order.
        // For x.7z.002, readme, x.7z.001 the places are 0 and 2 and the order is 2 and 0, so the
        // volumes swap and the readme keeps place 1.
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return volumes[a]->number < volumes[b]->number; });
        for (size_t k = 0; k < places.size(); ++k)
            out[places[k]] = entries[order[k]];
    }
    return out;
}

bool addLinkedFiles(ResourceEditorState& state, std::vector<Json> entries)
{
    QSet<QString> linked;
    for (const Json& file : state.files)
        linked.insert(objectKeyOf(file));
    bool added = false;
    for (Json& entry : inVolumeOrder(std::move(entries))) {
        const QString key = objectKeyOf(entry);
        if (linked.contains(key))
            continue;
        // Recording the key at once also drops a duplicate within the same batch.
        linked.insert(key);
        state.files.push_back(std::move(entry));
        added = true;
    }
    // Runs even when nothing was added, so fields emptied since the last call are filled again.
    fillEmptyDetails(state);
    if (added)
        state.filesChanged = true;
    return added;
}

void removeLinkedFile(ResourceEditorState& state, size_t index)
{
    if (index >= state.files.size())
        return;
    state.files.erase(state.files.begin() + qsizetype(index));
    // Unlike fillEmptyDetails, this clears the size when no total remains, for example after the
    // last file is removed. Name and title are left alone.
    if (state.autoSize)
        state.size = sizeFromFiles(state.files).value_or(QString());
    state.filesChanged = true;
}

}  // namespace kestrel
