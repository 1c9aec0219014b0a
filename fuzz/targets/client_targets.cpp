// Client parsers: the gateway's answers and the history file on disk. Each
// reads the bytes the way its service does; a failure is an exception the
// service catches, never a crash or a record that breaks a rule below.
#include "fuzz_support.h"
#include "fuzz_targets.h"

#include "account/account_history.h"
#include "catalog/catalog_conversion.h"
#include "catalog/image_network_url.h"
#include "catalog/video_link.h"
#include "core/list_reply.h"
#include "core/time_text.h"
#include "downloads/history_file.h"
#include "downloads/local_paths.h"
#include "downloads/netdisk_manifest.h"
#include "downloads/transfer_attempt.h"
#include "model/downloaded_item.h"
#include "model/history_record.h"
#include "model/json.h"
#include "model/ticket.h"
#include "platform/platform.h"
#include "update/update_files.h"
#include "update/version.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QUrl>

#include <exception>

namespace kestrel::fuzz {

namespace {

// Turns a parse failure into an empty result, so that a target can drop input that is no JSON
// object and spend its checks on the rest.
std::optional<Json> objectOf(const std::uint8_t* data, std::size_t size)
{
    try {
        return parseObject(bytesOf(data, size));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The rule for every address that may be fetched or opened: valid, with a host, and http or https.
// The scheme is compared in lower case.
void checkNetworkAddress(const QString& address)
{
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    FUZZ_CHECK(url.isValid() && !url.host().isEmpty() &&
                   (scheme == QLatin1String("http") || scheme == QLatin1String("https")),
               address);
}

// A name that can only ever be one entry inside its folder.
void checkSafeName(const QString& name)
{
    FUZZ_CHECK(!name.isEmpty() && name != QLatin1String(".") && name != QLatin1String(".."), name);
    for (const QChar c : name)
        FUZZ_CHECK(c != u'/' && c != u'\\' && c != u':' && c.unicode() >= 0x20, name);
    // Cleaning the name once more must give it back unchanged, so these checks and safeComponent
    // cannot drift apart unnoticed.
    FUZZ_CHECK(safeComponent(name, QString()) == name, name);
}

// Works on the text alone: a relative path is taken from the working directory and ".." is folded,
// so "/a/b/../c" becomes "/a/c". Symbolic links are not followed.
QString cleanAbsolute(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Whether deleting `path` would take `inner` (or everything) with it.
bool holds(const QString& path, const QString& inner)
{
    const QString clean = cleanAbsolute(path);
    const QString in = cleanAbsolute(inner);
    // The added slash keeps "/home/ann" from holding "/home/anna". The root needs its own test,
    // because with the slash added it would be "//", which no clean path starts with on Unix.
    return QDir(clean).isRoot() || in == clean || in.startsWith(clean + u'/');
}

// Records the link instead of starting a browser.
class LinkPlatform : public Platform {
public:
    // Grows with every openUrl() call, so whoever counts the links has to clear it first.
    QStringList opened;
    QString executableDir() const override { return QDir::tempPath(); }
    QStringList clientConfigCandidates() const override { return {}; }
    QString adminConfigPath() const override { return {}; }
    QString stationDataDir() const override { return QDir::tempPath(); }
    QStringList sevenZipCandidates() const override { return {}; }
    QString desktopRoot() const override { return QDir::tempPath(); }
    QString tempDir() const override { return QDir::tempPath(); }
    QString joinPath(const QString& a, const QString& b) const override { return a + u'/' + b; }
    // Folders and pickers are refused or answered with nothing, so a run never waits for a window.
    bool openFolder(const QString&) override { return false; }
    bool openUrl(const QString& url) override
    {
        opened << url;
        return true;
    }
    QCoro::Task<QStringList> pickImages(const QString&, bool) override { co_return QStringList(); }
    QCoro::Task<std::optional<QString>> pickFolder(const QString&, const QString&) override
    {
        co_return std::nullopt;
    }
};

}  // namespace

// The /catalog answer into packs and sources, as a catalogue load does.
int fuzzCatalog(const std::uint8_t* data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    CatalogAnswer answer;
    try {
        answer = catalogAnswer(body, {}, false);
    } catch (const std::exception&) {
        // A refused answer is a proper outcome, so the input ends here without a finding.
        return 0;
    }
    const auto& sources = answer.sources;
    const auto& packs = answer.packs;
    QSet<QString> sourceIds;
    for (const auto& source : sources) {
        FUZZ_CHECK(!sourceIds.contains(source->id), QStringLiteral("source twice: %1").arg(source->id));
        sourceIds.insert(source->id);
    }
    // Stays true as long as only pinned packs have been seen. Pinned, pinned, unpinned passes; one
    // more pinned pack after that fails, because the flag never turns true again.
    bool pinnedPart = true;
    for (const auto& pack : packs) {
        FUZZ_CHECK(sourceIds.contains(pack->source), QStringLiteral("pack without its source: %1").arg(pack->source));
        FUZZ_CHECK(pinnedPart || !pack->pinned, "a pinned pack after an unpinned one");
        pinnedPart = pinnedPart && pack->pinned;
        // A pack may carry addresses that cannot be used. Only those that imageNetworkUrl() lets
        // through have to meet the rule.
        for (const QString& url : pack->imageUrls)
            if (const std::optional<QString> usable = imageNetworkUrl(url))
                checkNetworkAddress(*usable);
        for (const std::optional<QString>& url : {pack->iconUrl, pack->coverUrl})
            if (const std::optional<QString> usable = imageNetworkUrl(url))
                checkNetworkAddress(*usable);
    }
    for (const auto& source : sources) {
        // Together with the check that every pack's source is listed, this makes the listed
        // sources exactly those the packs use.
        const bool used = std::any_of(packs.begin(), packs.end(), [&](const auto& p) { return p->source == source->id; });
        FUZZ_CHECK(used, QStringLiteral("unused source kept: %1").arg(source->id));
    }
    return 0;
}

// A manifest that passes every check has only safe, distinct names.
int fuzzNetdiskManifest(const std::uint8_t* data, std::size_t size)
{
    const std::optional<Json> manifest = objectOf(data, size);
    if (!manifest)
        return 0;
    std::vector<ManifestFile> files;
    try {
        // An exception from any of these steps refuses the whole manifest, so the checks further
        // down see only lists that passed them all.
        const std::vector<Json> entries = manifestEntries(*manifest);
        validateNetdiskManifest(entries);
        for (size_t i = 0; i < entries.size(); ++i)
            files.push_back(readManifestFile(entries[i], QStringLiteral("pack-7"), int(i)));
        checkDistinctNames(files);
    } catch (const std::exception&) {
        return 0;
    }
    FUZZ_CHECK(!files.empty(), "a manifest without files passed");
    QSet<QString> names;
    for (const ManifestFile& file : files) {
        checkSafeName(file.name);
        // Compared with case folded, since "A.7z" and "a.7z" are one file on a file system that
        // ignores case.
        const QString folded = file.name.toCaseFolded();
        FUZZ_CHECK(!names.contains(folded), QStringLiteral("two files named %1").arg(file.name));
        names.insert(folded);
        if (file.bytes)
            FUZZ_CHECK(*file.bytes >= 0, QString::number(*file.bytes));
        // A digest that is kept must already be in lower case and 64 characters long, so later
        // code can compare it directly.
        if (file.sha256)
            FUZZ_CHECK(file.sha256->size() == 64 && file.sha256->toLower() == *file.sha256, *file.sha256);
    }
    // A second pass, because the set has to hold every name first. A file "a.bin" next to one
    // called "a.bin.downloading" would have its working file collide with the other's finished
    // one.
    for (const ManifestFile& file : files)
        for (const char* work : {".downloading", ".copying"})
            FUZZ_CHECK(!names.contains((file.name + QLatin1String(work)).toCaseFolded()), file.name);
    // Called only to see that they survive the name; the results do not matter. The first entry
    // exists, as an empty list was ruled out above.
    isArchiveName(files.front().name);
    isVolumeSetName(files.front().name);
    return 0;
}

// download_history.json as the start-up load reads it: no record with an
// empty path, only plain names as its files, and nothing its deletion would
// remove reaches the desktop root, the home folder or above them.
int fuzzDownloadHistory(const std::uint8_t* data, std::size_t size)
{
    // One folder serves the whole process, and each input overwrites the same history file in it.
    // It is declared before desktopRoot, whose initialiser uses its path.
    static QTemporaryDir folder;
    static const QString desktopRoot = [] {
        const QString root = folder.path() + QStringLiteral("/Desktop/KestrelStation");
        QDir().mkpath(root);
        return root;
    }();
    const QString path = desktopRoot + QStringLiteral("/download_history.json");
    {
        // The inner block closes the file, and so flushes it, before readHistoryFile() opens it by
        // path.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    std::optional<Json> list;
    try {
        list = readHistoryFile(path);
    } catch (const std::exception&) {
        return 0;
    }
    FUZZ_CHECK(list && list->is_array(), "read a history that is no list");
    const std::vector<std::shared_ptr<Pack>> packs{std::make_shared<Pack>(Pack{.id = QStringLiteral("p1")})};
    std::vector<std::shared_ptr<DownloadedItem>> items;
    for (const Json& element : *list) {
        // The first element that is no object ends the list; the records before it are kept and
        // still checked.
        if (!element.is_object())
            break;
        std::shared_ptr<DownloadedItem> item;
        try {
            // The index counts the records kept so far, not the place in the file. If the first
            // element is skipped, the second gets index 0, which matches the index used when the
            // saved list is read back below.
            item = historyItemFrom(element, packs, int(items.size()));
        } catch (const std::exception&) {
            return 0;
        }
        // An empty result means the record was passed over, which is allowed and differs from the
        // exception that ends the whole input.
        if (!item)
            continue;
        FUZZ_CHECK(!item->exportPath.isEmpty() && !item->cachePath.isEmpty(), "record with an empty path");
        for (const QString& name : item->files)
            checkSafeName(name);
        // These are the paths that deleting the record would remove. None may be the desktop root
        // or the home folder, nor a folder above either; paths inside them are fine.
        for (const QString& removed : historyItemPaths(*item, desktopRoot)) {
            FUZZ_CHECK(!removed.isEmpty(), "empty path to delete");
            FUZZ_CHECK(!holds(removed, desktopRoot) && !holds(removed, QDir::homePath()),
                       QStringLiteral("deleting the record removes %1").arg(removed));
        }
        items.push_back(std::move(item));
    }
    // What a save writes reads back as the same records.
    const Json saved = historyJson(items);
    // The sizes have to agree first, since the loop below pairs saved and original records by
    // position.
    FUZZ_CHECK(saved.size() == items.size(), "save lost records");
    for (size_t i = 0; i < items.size(); ++i) {
        // Reads each saved record with the same packs and the same index as before, so a
        // difference can only come from writing it and reading it back.
        const std::shared_ptr<DownloadedItem> again = historyItemFrom(saved[i], packs, int(i));
        FUZZ_CHECK(again && again->exportPath == items[i]->exportPath && again->files == items[i]->files,
                   items[i]->exportPath);
    }
    return 0;
}

// /account/history: the records under "items".
int fuzzAccountHistory(const std::uint8_t* data, std::size_t size)
{
    const std::optional<Json> body = objectOf(data, size);
    if (!body)
        return 0;
    // The catch below covers refused records only. A broken property aborts the process instead of
    // throwing, so it cannot be swallowed here.
    try {
        const std::vector<HistoryRecord> records =
            parseAll<HistoryRecord>(objectList(*body, "items", QStringLiteral("history entry")));
        for (const HistoryRecord& record : records) {
            FUZZ_CHECK(!record.id.isEmpty() && !record.type.isEmpty(), "record without id or type");
            if (record.time)
                parseGatewayTime(*record.time);
        }
    } catch (const std::exception&) {
    }
    return 0;
}

// The answer to /orders/create, as the payment step reads it.
int fuzzOrderAnswer(const std::uint8_t* data, std::size_t size)
{
    const std::optional<Json> body = objectOf(data, size);
    if (!body)
        return 0;
    const Order order{*body};
    const QString id = order.id();
    const Json* raw = member(order.raw, "id");
    // An id that is present must give some text unless it is itself an empty string, and a missing
    // one must give none. So {"id": 7} needs a non-empty result, {"id": ""} may give an empty one,
    // and {} has to.
    FUZZ_CHECK(raw ? !id.isEmpty() || (raw->is_string() && raw->get_ref<const std::string&>().empty()) : id.isEmpty(),
               id);
    // The payment part is optional and may have the wrong type. Its fields are converted only to
    // see that no value brings the process down; the results are dropped.
    if (const Json* payment = member(order.raw, "payment"); payment && payment->is_object()) {
        if (const Json* png = member(*payment, "qrcode_png"))
            (void)QByteArray::fromBase64(textForm(*png).toLatin1());
        if (const Json* pay = member(*payment, "qrcode"))
            textForm(*pay);
    }
    return 0;
}

// /tickets/mine and the console's list: tickets under "tickets".
int fuzzTicketList(const std::uint8_t* data, std::size_t size)
{
    const std::optional<Json> body = objectOf(data, size);
    if (!body)
        return 0;
    try {
        const std::vector<RemoteTicket> tickets =
            parseAll<RemoteTicket>(objectList(*body, "tickets", QStringLiteral("ticket")));
        for (const RemoteTicket& ticket : tickets)
            for (const TicketMessage& message : ticket.messages) {
                // The rule runs one way: a message with picture data must say so, but one may
                // claim a picture without bringing its data.
                if (!message.imageData.isEmpty())
                    FUZZ_CHECK(message.hasImage, "a message with picture data says it has none");
                // The time is whatever text the answer held, so the short form has to cope with
                // text that is no time at all.
                shortGatewayTime(message.createdAt);
            }
    } catch (const std::exception&) {
    }
    return 0;
}

// /updates/latest: the release the updater may offer.
int fuzzUpdateAnswer(const std::uint8_t* data, std::size_t size)
{
    const std::optional<Json> body = objectOf(data, size);
    if (!body)
        return 0;
    // A missing key gives nothing, while a value of another JSON type is still turned into text
    // rather than refused.
    auto text = [&](const char* key) -> std::optional<QString> {
        const Json* value = member(*body, key);
        return value ? std::optional<QString>(textForm(*value)) : std::nullopt;
    };
    const std::optional<QString> version = text("version");
    const std::optional<QString> sha256 = text("sha256");
    // These three are converted for the sake of the conversion alone; no rule is checked on them.
    text("release_url");
    text("notes");
    text("signature");
    if (const Json* mandatory = member(*body, "mandatory"))
        isTrueOr1(*mandatory);
    if (version) {
        const bool newer = isNewerVersion(*version, QStringLiteral("0.10.49"));
        // Never newer than itself, and never both ways.
        FUZZ_CHECK(!isNewerVersion(*version, *version), *version);
        // Only a newer version is asked about the other way round. For two equal versions both
        // answers are no, so a "not newer" proves nothing about the reverse.
        if (newer)
            FUZZ_CHECK(!isNewerVersion(QStringLiteral("0.10.49"), *version), *version);
    }
    // The version names the files of the download: one name in one folder.
    const QString tag = updateFileTag(version);
    FUZZ_CHECK(!tag.contains(u'/') && !tag.contains(u'\\'), tag);
    // The digest is put in lower case before the test, so one written in capitals counts too. The
    // length is then checked on the text as it came.
    if (sha256 && isReleaseDigest(sha256->toLower()))
        FUZZ_CHECK(sha256->size() == 64, *sha256);
    return 0;
}

// /content/texts: the overrides under "texts", each value in its text form.
int fuzzTextOverrides(const std::uint8_t* data, std::size_t size)
{
    const std::optional<Json> body = objectOf(data, size);
    if (!body)
        return 0;
    const Json* texts = member(*body, "texts");
    if (!texts || !texts->is_object())
        return 0;
    QMap<QString, QString> overrides;
    for (const auto& [key, value] : texts->items())
        overrides.insert(qs(key), textForm(value));
    // At most, not exactly as many: keys that turn into the same QString share one entry.
    FUZZ_CHECK(overrides.size() <= qsizetype(texts->size()), "more overrides than keys");
    return 0;
}

// A picture address from the gateway: usable ones are http(s) with a host.
int fuzzImageUrl(const std::uint8_t* data, std::size_t size)
{
    // fromUtf8() replaces malformed sequences instead of failing, so any bytes give a string to
    // try.
    const QString raw = QString::fromUtf8(bytesOf(data, size));
    const std::optional<QString> usable = imageNetworkUrl(raw);
    if (!usable)
        return 0;
    checkNetworkAddress(*usable);
    // Making it usable once more changes nothing.
    FUZZ_CHECK(imageNetworkUrl(*usable) == usable, *usable);
    return 0;
}

// A product's video link: only http(s) without user information is opened.
int fuzzVideoLink(const std::uint8_t* data, std::size_t size)
{
    // The platform is made on the first input and never deleted, because it stays installed as the
    // current one between inputs.
    static LinkPlatform* platform = [] {
        auto* p = new LinkPlatform;
        Platform::setCurrent(p);
        return p;
    }();
    // Without this, links from earlier inputs would still be in the list and break the count of
    // one below.
    platform->opened.clear();
    const QString raw = QString::fromUtf8(bytesOf(data, size));
    try {
        openProductVideoUrl(raw);
    } catch (const std::exception&) {
        // A refusal has to come before the link is opened, so after an exception the list must
        // still be empty.
        FUZZ_CHECK(platform->opened.isEmpty(), "opened a link it refused");
        return 0;
    }
    // Returning normally means exactly one link was handed over; quietly opening none is a failure
    // too.
    FUZZ_CHECK(platform->opened.size() == 1, "no link opened");
    const QString opened = platform->opened.front();
    checkNetworkAddress(opened);
    // Checked on the link as handed over, not on the raw input, since that is what a browser would
    // get.
    FUZZ_CHECK(QUrl(opened).userInfo().isEmpty(), opened);
    return 0;
}

// Gateway times: a parsed one is a valid date and time.
int fuzzGatewayTime(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(bytesOf(data, size));
    if (const std::optional<QDateTime> time = parseGatewayTime(text))
        FUZZ_CHECK(time->isValid(), text);
    // Asked for any text, parsed or not. The short form may leave characters out but never add
    // any.
    const QString shown = shortGatewayTime(text);
    FUZZ_CHECK(shown.size() <= text.size(), shown);
    return 0;
}

// A 206 answer's Content-Range: a parsed one repeats the header's numbers.
int fuzzContentRange(const std::uint8_t* data, std::size_t size)
{
    const QByteArray value = bytesOf(data, size);
    const std::optional<ContentRange> range = parseContentRange(value);
    if (!range)
        return 0;
    // Checked before the comparison below, since a negative number would be printed with a sign of
    // its own.
    FUZZ_CHECK(range->first >= 0 && range->last >= 0 && range->total >= 0, QString::fromLatin1(value));
    // The numbers as written, leading zeros aside.
    const QByteArray canonical = "bytes " + QByteArray::number(range->first) + '-' + QByteArray::number(range->last) +
                                 '/' + QByteArray::number(range->total);
    // One line end may follow: Qt hands header values over without one.
    QByteArray given = value.endsWith('\n') ? value.chopped(1) : value;
    // Drops zeros at the start of a number but leaves its last digit: "bytes 007-0010/0100"
    // becomes "bytes 7-10/100", while the zeros in "bytes 0-0/1" stay.
    static const QRegularExpression zeros(QStringLiteral("(^|[ /-])0+(?=\\d)"));
    // Latin-1 maps each byte to one character and back, so stray bytes survive the round trip and
    // show up in the comparison.
    QString stripped = QString::fromLatin1(given);
    stripped.replace(zeros, QStringLiteral("\\1"));
    // Comparing the whole text also catches a number too large for its type, which would print
    // differently from the way it was written, and anything extra around the numbers.
    FUZZ_CHECK(stripped.toLatin1() == canonical, QString::fromLatin1(value));
    return 0;
}

}  // namespace kestrel::fuzz
