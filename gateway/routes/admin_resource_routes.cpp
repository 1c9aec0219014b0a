// The resource editor's calls: one resource read whole, saved whole, and
// the netdisk share links its files come from. The share host is the
// netdisk stand-in in this gateway's own store: nothing is fetched.
#include "route_context.h"

#include "../admin/admin_guard.h"
#include "../netdisk/object_key.h"
#include "../netdisk/share_link.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace kestrel::gw {

namespace {

// Lets an administrator load one resource, write the edited whole back, and turn a share link into
// an object key that a save accepts. A read answers the shared fields, the entries with their own
// overrides and the files as separate parts, plus a revision. A save checks the shared fields
// first, copies them into each entry, lays that entry's overrides on top, resolves the files
// against the netdisk store, and then makes one store call carrying the revision the editor
// started from. Prices are yuan in JSON and integer fen inside; pictures kept as media paths
// become full addresses when read.
constexpr qsizetype kMaxKeyChars = 128;
constexpr qsizetype kMaxNameChars = 200;
constexpr qsizetype kMaxDescriptionChars = 5000;
constexpr qsizetype kMaxUrlChars = 2048;
constexpr size_t kMaxPictures = 20;
constexpr size_t kMaxEntries = 20;
constexpr size_t kMaxFiles = 200;
constexpr qint64 kMaxPriceFen = 100000000;  // 1,000,000 yuan

const std::string kNoResource = "资源不存在。";
const std::string kStale = "资源已被其他管理员修改，请关闭后重新打开再编辑。";
const std::string kTaken = "资源编号已被占用，请关闭后重新打开再创建。";
const std::string kForeignEntry = "该平台入口不属于这份资源。";

// Ends the request with a 400 that carries the message. Since it does not return, callers need no
// else: requirePrice dereferences its optional right after the check.
[[noreturn]] void bad(const std::string& message)
{
    throw HttpFailure(400, message);
}

// Built once, on first use. readCommon refuses a value outside this list, while commonOfPack swaps
// one for uncategorized, so an entry with another category can still be opened.
const QStringList& categories()
{
    static const QStringList all = {QStringLiteral("uncategorized"), QStringLiteral("tech"), QStringLiteral("cg"),
                                    QStringLiteral("madou")};
    return all;
}

// Counts Unicode code points, not UTF-16 units: an emoji outside the basic plane is 1 here but 2
// in QString::size().
qsizetype chars(const QString& text)
{
    return text.toUcs4().size();
}

// A string member, trimmed; "" when missing or null.
QString textOf(const Json& object, const char* key, qsizetype maxChars, const char* label)
{
    const QString text = optionalString(object, key).trimmed();
    // The length is taken after trimming, so surrounding blanks do not use up the limit.
    if (chars(text) > maxChars)
        bad(std::string(label) + "过长（最多 " + std::to_string(maxChars) + " 个字符）。");
    return text;
}

// Keeps three states apart: missing or null gives nullopt, so the caller picks the default with
// value_or or leaves an inherited value alone, while an explicit false is a real answer. Any other
// type is refused, not converted.
std::optional<bool> boolOf(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_boolean())
        bad(std::string("字段类型错误：") + key);
    return it->get<bool>();
}

// Yuan as a JSON number → fen, from the number's shortest decimal text (what
// was typed), never through float arithmetic: digits, an optional point and
// at most two decimals, 0 to 1,000,000.
std::optional<qint64> fenOf(const Json& value)
{
    if (value.is_number_unsigned() || value.is_number_integer()) {
        if (value.is_number_integer() && value.get<qint64>() < 0)
            return std::nullopt;
        // The range check comes before the multiplication, so the product cannot overflow: 30
        // gives 3000 fen, and 1000001 is refused while still in yuan.
        const auto yuan = value.get<quint64>();
        if (yuan > quint64(kMaxPriceFen / 100))
            return std::nullopt;
        return qint64(yuan) * 100;
    }
    if (!value.is_number_float())
        return std::nullopt;
    const double yuan = value.get<double>();
    if (!std::isfinite(yuan) || yuan < 0 || yuan > double(kMaxPriceFen / 100))
        return std::nullopt;
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("(\\d+)(?:\\.(\\d{1,2}))?")));
    // dump() writes the shortest decimal that reads back as the same double, so 12.5 gives "12.5"
    // and is captured as 12 and 5. 12.345 has too many decimals and 0.00001 is written with an
    // exponent; neither matches, so no price is returned.
    std::string text = Json(yuan).dump();
    // Negative zero passes the yuan < 0 test because it compares equal to zero; its minus sign
    // would then fail the pattern.
    if (text == "-0.0")
        text = "0.0";
    const auto match = pattern.match(QString::fromStdString(text));
    if (!match.hasMatch())
        return std::nullopt;
    const qint64 whole = match.captured(1).toLongLong();
    // Padding on the right makes a single decimal count as tenths: "5" becomes "50", so 12.5 ends
    // as 12 * 100 + 50 = 1250 fen. Without it the result would be 1205.
    const QString decimals = match.captured(2).leftJustified(2, QLatin1Char('0'));
    const qint64 fen = whole * 100 + decimals.toLongLong();
    return fen <= kMaxPriceFen ? std::optional<qint64>(fen) : std::nullopt;
}

// Tells a missing price from a malformed one. Zero is a valid price, so callers must not treat 0
// as "not given".
qint64 requirePrice(const Json& object, const char* key, const char* label)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        bad(std::string("缺少字段：") + key);
    const auto fen = fenOf(*it);
    if (!fen)
        bad(std::string(label) + "无效：请填写 0 至 1000000 元，最多两位小数。");
    return *fen;
}

// Fen as the editor shows yuan: whole yuan as an integer, else two decimals.
Json yuanOf(qint64 fen)
{
    // 3000 fen gives the integer 30 and 2550 gives 25.5. The division yields the double nearest to
    // a two-decimal number, so fenOf reads the answered value back as the same fen.
    if (fen % 100 == 0)
        return fen / 100;
    return double(fen) / 100.0;
}

bool absoluteHttpUrl(const QString& text)
{
    // This limit is in UTF-16 units, while textOf counts code points, so a video link has to pass
    // both measures.
    if (text.size() > kMaxUrlChars)
        return false;
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
           !url.host().isEmpty() && url.userInfo().isEmpty();
}

// Picture addresses: absolute http(s) without user info, or this gateway's
// own media, which is kept as its path so it follows the gateway's address.
class PictureRules {
public:
    // Both bases depend on the request, so an object is built for each save and is not kept
    // between requests.
    PictureRules(RouteContext& ctx, const httplib::Request& req, bool viaTls)
        : plain_(fromStd(publicBase(ctx, req, viaTls))), secure_(fromStd(publicBase(ctx, req, viaTls, true)))
    {}

    QString stored(const QString& text, const char* label) const
    {
        static const QRegularExpression mediaPath(
            QRegularExpression::anchoredPattern(QStringLiteral("/media/[A-Za-z0-9_][A-Za-z0-9._/-]*")));
        QString candidate = text;
        // An address under either base is cut down to its path: base + "/media/a.png" is kept as
        // "/media/a.png". An address that matches neither base goes on unchanged.
        for (const QString& base : {plain_, secure_}) {
            if (text.startsWith(base + QStringLiteral("/media/"), Qt::CaseInsensitive)) {
                candidate = text.mid(base.size());
                break;
            }
        }
        if (candidate.startsWith(QLatin1String("/media/"))) {
            // The pattern has to allow dots for file extensions, so ".." needs its own test to
            // keep a path from climbing out of /media/. A failing media path ends here and does
            // not get a second chance as an ordinary URL.
            if (!mediaPath.match(candidate).hasMatch() || candidate.contains(QLatin1String("..")))
                bad(std::string(label) + "地址无效。");
            return candidate;
        }
        if (!absoluteHttpUrl(text))
            bad(std::string(label) + "必须是 http(s) 网址，且不含用户名或密码。");
        return text;
    }

    // An optional picture member: "" when missing, null or empty.
    QString optional(const Json& object, const char* key, const char* label) const
    {
        const QString text = optionalString(object, key).trimmed();
        // Empty has to be settled before stored(), which would refuse it as not being an address.
        return text.isEmpty() ? QString() : stored(text, label);
    }

private:
    QString plain_;
    QString secure_;
};

std::string absolute(const std::string& base, const QString& url)
{
    return absoluteMediaUrl(base, url);
}

QString randomSuffix()
{
    // The letters l and o and the digits 0 and 1 are left out, as they are easily confused. sizeof
    // counts the closing NUL, hence the minus 1 below: 33 bytes give indexes 0 to 31.
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyz23456789";
    QString out;
    for (int i = 0; i < 8; ++i)
        out += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet) - 1)]);
    return out;
}

// An empty key is a malformed request (400), but an overlong one is answered like a resource that
// does not exist (404), before the store is asked. The limit of 128 is wider than the 64 that
// validNewKey allows for a new resource.
QString requireKey(const QString& key)
{
    if (key.isEmpty())
        bad("请指定资源。");
    if (key.size() > kMaxKeyChars)
        throw HttpFailure(404, kNoResource);
    return key;
}

// Applied when a resource is created; keys of existing resources go through requireKey alone, so
// they may hold other characters.
bool validNewKey(const QString& key)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]{1,64}")));
    return pattern.match(key).hasMatch();
}

// ---- GET /admin/resource -------------------------------------------------

Json filesJson(const QList<PackFileEntry>& files)
{
    // A size that is not known is answered as null, which keeps it distinct from a real size of 0.
    Json out = Json::array();
    for (const PackFileEntry& f : files)
        out.push_back(Json{{"object_key", toStd(f.objectKey)},
                           {"file_name", toStd(f.fileName)},
                           {"bytes", f.bytes ? Json(*f.bytes) : Json(nullptr)}});
    return out;
}

// Stored pictures (media paths) made absolute for the caller.
void absolutePictures(Json& object, const std::string& base)
{
    // Null and empty pictures stay as they are, so the editor still sees "no picture" and not a
    // bare base address. The same routine serves the shared fields and the overrides; members that
    // are absent are passed over.
    for (const char* key : {"icon_url", "cover_url"}) {
        const auto it = object.find(key);
        if (it != object.end() && it->is_string() && !it->get<std::string>().empty())
            *it = absolute(base, fromStd(it->get<std::string>()));
    }
    const auto images = object.find("image_urls");
    if (images != object.end() && images->is_array()) {
        for (Json& url : *images) {
            if (url.is_string())
                url = absolute(base, fromStd(url.get<std::string>()));
        }
    }
}

// Rebuilds the shared fields from a single entry, in the same shape that readCommon stores, for a
// resource with no usable row of its own. The name falls back to the entry's game when no resource
// name is set.
Json commonOfPack(const PackRecord& p)
{
    Json images = Json::array();
    for (const QString& url : p.imageUrls)
        images.push_back(toStd(url));
    auto picture = [](const QString& url) { return url.isEmpty() ? Json(nullptr) : Json(toStd(url)); };
    return Json{{"category", toStd(categories().contains(p.category) ? p.category : QStringLiteral("uncategorized"))},
                {"description", toStd(p.description)},
                {"video_url", toStd(p.videoUrl)},
                {"image_urls", std::move(images)},
                {"name", toStd(p.resourceName.isEmpty() ? p.game : p.resourceName)},
                {"title", toStd(p.title)},
                {"size", toStd(p.size)},
                {"price", yuanOf(p.priceCents)},
                {"member_included", p.memberIncluded},
                {"card_redeem", p.cardRedeem},
                {"icon_url", picture(p.iconUrl)},
                {"cover_url", picture(p.coverUrl)}};
}

void handleRead(RouteContext& ctx, const httplib::Request& req, httplib::Response& res, bool viaTls)
{
    const QString key = requireKey(fromStd(req.get_param_value("resource_id")));
    ResourceStore& store = ctx.storage.resources();
    // The entries decide whether the resource exists: without any, the answer is 404 even if a
    // resource row is present.
    const QList<PackRecord> entries = store.entries(key);
    if (entries.isEmpty())
        throw HttpFailure(404, kNoResource);
    const std::string base = publicBase(ctx, req, viaTls);
    const auto row = store.resource(key);
    // Parsing without exceptions gives a discarded value on bad JSON. That is not an object, so
    // the check below covers broken text and a wrong top-level type alike and falls back to the
    // first entry.
    Json common = row ? Json::parse(toStd(row->commonJson), nullptr, false) : commonOfPack(entries.first());
    if (!common.is_object())
        common = commonOfPack(entries.first());
    absolutePictures(common, base);
    Json platforms = Json::array();
    for (const PackRecord& p : entries) {
        // Unreadable overrides count as none, so one bad entry does not stop the whole resource
        // from opening.
        Json overrides = Json::parse(toStd(store.overridesOf(p.id)), nullptr, false);
        if (!overrides.is_object())
            overrides = Json::object();
        absolutePictures(overrides, base);
        platforms.push_back(Json{{"id", toStd(p.id)},
                                 {"source", toStd(p.source)},
                                 {"game", toStd(p.game)},
                                 {"published", p.published},
                                 {"pinned", p.pinned},
                                 {"overrides", std::move(overrides)}});
    }
    // Revision 0 stands for a resource that has no row yet. The editor sends the revision back on
    // saving, where it becomes the expected one.
    Json answer{{"resource_id", toStd(key)},
                {"revision", row ? row->revision : 0},
                {"common", std::move(common)},
                {"platforms", std::move(platforms)},
                {"files", filesJson(store.files(key))}};
    // A cached answer could carry an outdated revision, and a save based on it would be turned
    // away as stale.
    res.set_header("Cache-Control", "no-store");
    sendJson(res, 200, answer);
}

// ---- POST /admin/resource/save -------------------------------------------

struct Common {
    Json stored;  // as kept and answered again
    PackRecord pack;  // the shared fields every entry starts from
};

// Fills two views of the same checked values: the record that readEntry copies for each platform,
// and the JSON that is kept for the resource. The first failing check throws, so a caller gets
// back a complete result or none.
Common readCommon(RouteContext& ctx, const Json& body, const PictureRules& pictures)
{
    const auto it = body.find("common");
    if (it == body.end() || it->is_null())
        bad("缺少字段：common");
    if (!it->is_object())
        bad("字段类型错误：common");
    const Json& c = *it;
    Common out;
    PackRecord& p = out.pack;
    p.category = optionalString(c, "category");
    if (!categories().contains(p.category))
        bad("分区无效：只能是 tech、cg、madou 或 uncategorized。");
    p.resourceName = textOf(c, "name", kMaxNameChars, "资源统一名称");
    p.title = textOf(c, "title", kMaxNameChars, "资源说明");
    if (p.resourceName.isEmpty() || p.title.isEmpty())
        bad("请填写资源统一名称和资源说明。");
    p.size = textOf(c, "size", kMaxNameChars, "资源体积");
    p.description = textOf(c, "description", kMaxDescriptionChars, "商品详情描述");
    p.videoUrl = textOf(c, "video_url", kMaxUrlChars, "视频链接");
    if (!p.videoUrl.isEmpty() && !absoluteHttpUrl(p.videoUrl))
        bad("视频链接必须是 http(s) 网址，且不含用户名或密码。");
    p.priceCents = requirePrice(c, "price", "价格");
    boolOf(c, "member_included");  // always included; only its type is checked
    p.memberIncluded = true;
    // Left out, this means true here; in an entry's overrides a missing card_redeem means
    // "inherit" instead.
    p.cardRedeem = boolOf(c, "card_redeem").value_or(true);
    p.iconUrl = pictures.optional(c, "icon_url", "图标");
    p.coverUrl = pictures.optional(c, "cover_url", "封面");
    const auto images = c.find("image_urls");
    if (images != c.end() && !images->is_null()) {
        if (!images->is_array())
            bad("字段类型错误：image_urls");
        if (images->size() > kMaxPictures)
            bad("商品图片最多 20 张。");
        for (const Json& url : *images) {
            if (!url.is_string())
                bad("字段类型错误：image_urls");
            // Unlike the icon and cover, an empty string in the gallery is an error: it reaches
            // stored() directly and fails there as an invalid address.
            p.imageUrls << pictures.stored(fromStd(url.get<std::string>()).trimmed(), "商品图片");
        }
    }
    Json gallery = Json::array();
    for (const QString& url : p.imageUrls)
        gallery.push_back(toStd(url));
    auto picture = [](const QString& url) { return url.isEmpty() ? Json(nullptr) : Json(toStd(url)); };
    // Built from the checked record, not copied from the request, so unknown members are dropped
    // and values are kept in normal form: trimmed texts, media paths and a price such as 12.5 for
    // 1250 fen. Keep the members in step with commonOfPack, which handleRead uses in place of this
    // JSON.
    out.stored = Json{{"category", toStd(p.category)},
                      {"description", toStd(p.description)},
                      {"video_url", toStd(p.videoUrl)},
                      {"image_urls", std::move(gallery)},
                      {"name", toStd(p.resourceName)},
                      {"title", toStd(p.title)},
                      {"size", toStd(p.size)},
                      {"price", yuanOf(p.priceCents)},
                      {"member_included", true},
                      {"card_redeem", p.cardRedeem},
                      {"icon_url", picture(p.iconUrl)},
                      {"cover_url", picture(p.coverUrl)}};
    (void)ctx;
    return out;
}

ResourceEntryWrite readEntry(RouteContext& ctx, const Json& e, const Common& common, const PictureRules& pictures)
{
    if (!e.is_object())
        bad("字段类型错误：platforms");
    ResourceEntryWrite out;
    PackRecord& p = out.pack;
    // The copy must come first: everything after it overwrites shared values with those of this
    // entry.
    p = common.pack;
    p.id = optionalString(e, "id");
    if (p.id.size() > kMaxKeyChars)
        bad(kForeignEntry);
    p.source = requireString(e, "source");
    // The length test stands first so that an overlong name is refused without a catalog look-up.
    if (p.source.size() > 64 || !ctx.storage.catalog().source(p.source))
        bad("平台不存在：请先在平台管理中添加。");
    p.game = textOf(e, "game", kMaxNameChars, "游戏名称");
    if (p.game.isEmpty())
        bad("请填写每个平台对应的游戏名称。");
    p.published = boolOf(e, "published").value_or(true);
    p.pinned = boolOf(e, "pinned").value_or(false);
    // The record receives the effective values while kept records just the differences. With a
    // shared price of 30 and an override of 25.5, priceCents is 2550 and kept holds price 25.5;
    // with no override, priceCents stays 3000 and kept has no price, so the editor can show the
    // field as inherited.
    Json kept = Json::object();
    const auto it = e.find("overrides");
    if (it != e.end() && !it->is_null()) {
        if (!it->is_object())
            bad("字段类型错误：overrides");
        const Json& o = *it;
        const QString title = textOf(o, "title", kMaxNameChars, "平台单独说明");
        if (!title.isEmpty()) {
            p.title = title;
            kept["title"] = toStd(title);
        }
        // Presence decides here, not the amount: an override of 0 makes the entry free, while null
        // or a missing member inherits. The contains() test must stay in front, since indexing a
        // const object by an absent key is undefined.
        if (o.contains("price") && !o["price"].is_null()) {
            p.priceCents = requirePrice(o, "price", "平台单独价格");
            kept["price"] = yuanOf(p.priceCents);
        }
        const QString icon = pictures.optional(o, "icon_url", "平台图标");
        if (!icon.isEmpty()) {
            p.iconUrl = icon;
            kept["icon_url"] = toStd(icon);
        }
        const QString cover = pictures.optional(o, "cover_url", "平台封面");
        if (!cover.isEmpty()) {
            p.coverUrl = cover;
            kept["cover_url"] = toStd(cover);
        }
        // The test is on the optional, not on the bool inside, so an explicit false also overrides
        // a shared true.
        if (const auto redeem = boolOf(o, "card_redeem")) {
            p.cardRedeem = *redeem;
            kept["card_redeem"] = *redeem;
        }
    }
    out.overridesJson = fromStd(kept.dump());
    return out;
}

// The files as the netdisk has them: name and size come from its store,
// never from the caller. Keys of an old source stay only when this resource
// already has them.
QList<PackFileEntry> readFiles(RouteContext& ctx, const Json& list, const QString& key)
{
    if (!list.is_array())
        bad("字段类型错误：files");
    if (list.size() > kMaxFiles)
        bad("一份资源最多关联 200 个文件。");
    // One distinct file of the request. A set netdisk member means the key was decoded and is
    // checked against its share; nullopt marks a key of an old source.
    struct Wanted {
        QString objectKey;
        std::optional<ObjectKey> netdisk;
    };
    QList<Wanted> wanted;
    QSet<QString> seen;
    QStringList shareIds;
    for (const Json& f : list) {
        // Counts distinct files, as duplicates do not enter wanted. For A, A, B the last is file 2
        // here and also in the second loop, so both passes name the same position.
        const std::string position = "第 " + std::to_string(wanted.size() + 1) + " 个文件";
        if (!f.is_object())
            bad("字段类型错误：files");
        const QString objectKey = requireString(f, "object_key");
        if (objectKey.isEmpty() || objectKey.size() > 4096)
            bad(position + "的关联无效。");
        if (seen.contains(objectKey))
            continue;  // the same file once
        seen.insert(objectKey);
        Wanted w{objectKey, std::nullopt};
        // Keys are decoded in this first pass to gather all share ids before the look-up, and a
        // malformed one fails without reaching the netdisk store.
        if (isNetdiskKey(objectKey)) {
            w.netdisk = decodeObjectKey(objectKey);
            if (!w.netdisk)
                bad(position + "的分享关联无效，请重新添加链接。");
            shareIds << w.netdisk->shareId;
        }
        wanted.append(w);
    }
    // One look-up for every share; the same answers as a download gets.
    const auto shares = ctx.storage.netdisk().sharesWithFiles(shareIds);
    QList<PackFileEntry> current;
    bool currentRead = false;
    QList<PackFileEntry> out;
    for (qsizetype i = 0; i < wanted.size(); ++i) {
        const Wanted& w = wanted[i];
        const std::string position = "第 " + std::to_string(i + 1) + " 个文件";
        if (!w.netdisk) {
            // The resource's current files are read at the first old-source key and reused for
            // later ones; a list of netdisk keys alone skips the read.
            if (!currentRead) {
                current = ctx.storage.resources().files(key);
                currentRead = true;
            }
            const auto known = std::find_if(current.cbegin(), current.cend(),
                                             [&](const PackFileEntry& c) { return c.objectKey == w.objectKey; });
            if (known == current.cend())
                bad(position + "是旧来源，只能保留已有关联，请改用网盘分享链接。");
            out.append(*known);
            continue;
        }
        // The key holds the share id, access code and file id from the time it was made, so each
        // is compared with the share as it is now. A link that was fine when inspected can
        // therefore fail on saving if the share was revoked, its code changed or its file replaced
        // since.
        const auto found = shares.constFind(w.netdisk->shareId);
        if (found == shares.constEnd() || found->share.revoked)
            bad(position + "：网盘分享不可用：分享已取消或不存在。");
        if (found->share.accessCode != w.netdisk->accessCode)
            bad(position + "：提取码错误：分享提取码已修改。");
        if (found->share.fileId != w.netdisk->fileId)
            bad(position + "：分享文件已更换：分享已指向其他文件。");
        if (!found->file)
            bad(position + "：网盘分享不可用：文件已从网盘删除。");
        out.append({w.objectKey, found->file->fileName, found->file->bytes});
    }
    return out;
}

void handleSave(RouteContext& ctx, const httplib::Request& req, httplib::Response& res, const AdminIdentity& who,
                bool viaTls)
{
    const Json body = parseJsonObject(req);
    const QString key = requireKey(requireString(body, "resource_id"));
    // The absence of revision is what marks a creation. A null revision still means an edit, one
    // that hands the store no expected revision.
    const bool create = !body.contains("revision");
    if (create && !validNewKey(key))
        bad("资源编号只能使用 1–64 位英文、数字、下划线或短横线。");
    std::optional<qint64> expected;
    if (!create) {
        // Reading by key on a const object is allowed because create is false just when the member
        // exists. A value that is neither an integer nor null cannot match a revision, so it is
        // answered as a conflict.
        const Json& revision = body["revision"];
        if (revision.is_number_integer() || revision.is_number_unsigned())
            expected = revision.get<qint64>();
        else if (!revision.is_null())
            throw HttpFailure(409, kStale);
    }
    const PictureRules pictures(ctx, req, viaTls);
    const Common common = readCommon(ctx, body, pictures);

    const auto platforms = body.find("platforms");
    if (platforms == body.end() || platforms->is_null())
        bad("缺少字段：platforms");
    if (!platforms->is_array())
        bad("字段类型错误：platforms");
    if (platforms->empty())
        bad("请至少添加一个平台入口。");
    if (platforms->size() > kMaxEntries)
        bad("一份资源最多 20 个平台入口。");
    ResourceWrite write;
    write.key = key;
    write.create = create;
    write.expectedRevision = expected;
    write.commonJson = fromStd(common.stored.dump());
    QSet<QString> ids;
    for (const Json& e : *platforms) {
        ResourceEntryWrite entry = readEntry(ctx, e, common, pictures);
        entry.pack.resourceId = key;
        if (create) {
            // A new resource's first entry carries its id; every other
            // entry is new as well.
            const bool first = write.entries.isEmpty();
            // In a creation the first entry may leave its id empty or repeat the resource key; the
            // others must leave it empty. An id naming anything else is refused.
            if (first ? (!entry.pack.id.isEmpty() && entry.pack.id != key) : !entry.pack.id.isEmpty())
                bad(kForeignEntry);
            if (first)
                entry.pack.id = key;
        }
        // Must be worked out before an id is generated below, because afterwards an entry without
        // an id can no longer be told from an existing one.
        entry.isNew = entry.pack.id.isEmpty() || create;
        if (entry.pack.id.isEmpty()) {
            // For the key "abc" this gives "abc-" and eight random characters. Cutting the key at
            // 64 keeps the id at 73 characters or fewer, within the 128 that readEntry accepts
            // when the entry is saved again. The loop compares with ids already seen in this
            // request.
            do
                entry.pack.id = key.left(64) + QLatin1Char('-') + randomSuffix();
            while (ids.contains(entry.pack.id));
        }
        if (ids.contains(entry.pack.id))
            bad("平台入口重复。");
        // The id is recorded before the entry is moved from on the next line.
        ids.insert(entry.pack.id);
        write.entries.append(std::move(entry));
    }
    const auto files = body.find("files");
    // Missing or null files leave write.files unassigned, whereas an empty array assigns an empty
    // list, so the two are different requests.
    if (files != body.end() && !files->is_null())
        write.files = readFiles(ctx, *files, key);
    // Hashes the parsed body written out again, so whitespace in the request text does not alter
    // the digest. Edits leave it unset.
    if (create)
        write.digest = QString::fromLatin1(
            QCryptographicHash::hash(QByteArray::fromStdString(body.dump()), QCryptographicHash::Sha256).toHex());

    // Everything above has only gathered and checked; this single call passes on the resource, its
    // entries, the files and the audit entry together.
    const ResourceSaveOutcome outcome = ctx.storage.resources().save(
        write, auditBy(who, ctx.nowMs(), create ? QStringLiteral("resource.create") : QStringLiteral("resource.save"),
                       key));
    // Saved and Unchanged both go on to a 200 and differ in the "unchanged" flag. The remaining
    // results leave by exception, including the last case, where bad() does not return.
    switch (outcome.result) {
    case ResourceSaveResult::Saved:
    case ResourceSaveResult::Unchanged: break;
    case ResourceSaveResult::StaleRevision: throw HttpFailure(409, kStale);
    case ResourceSaveResult::Taken: throw HttpFailure(409, kTaken);
    case ResourceSaveResult::Missing: throw HttpFailure(404, kNoResource);
    case ResourceSaveResult::ForeignEntry: bad(kForeignEntry);
    }
    // The ids come from the store's outcome and let the editor learn those generated for new
    // entries.
    Json packIds = Json::array();
    for (const QString& id : outcome.packIds)
        packIds.push_back(toStd(id));
    sendJson(res, 200,
             Json{{"ok", true},
                  {"resource_id", toStd(key)},
                  {"revision", outcome.revision},
                  {"pack_ids", std::move(packIds)},
                  {"unchanged", outcome.result == ResourceSaveResult::Unchanged}});
}

// ---- POST /admin/feijipan/inspect ----------------------------------------

void handleInspect(RouteContext& ctx, const httplib::Request& req, httplib::Response& res)
{
    const Json body = parseJsonObject(req);
    const QString url = requireString(body, "url").trimmed();
    QString code;
    if (const auto it = body.find("code"); it != body.end()) {
        // Null is refused here too; a caller without a code leaves the member out or sends an
        // empty string.
        if (!it->is_string())
            bad("字段类型错误：code");
        code = fromStd(it->get<std::string>()).trimmed();
    }
    const auto address = parseShareAddress(url, ctx.shareHost);
    if (!address)
        bad(toStd(QStringLiteral("分享链接无效：请使用 https://%1/s/… 形式的链接。").arg(ctx.shareHost)));
    // A code typed separately wins over the one carried in the link, which is used when the typed
    // one is missing or blank.
    if (code.isEmpty())
        code = address->code;
    if (code.size() > 64)
        throw HttpFailure(400, "提取码错误：请核对分享链接的提取码。");
    const auto share = ctx.storage.netdisk().share(address->shareId);
    if (!share || share->revoked)
        throw HttpFailure(404, "网盘分享不可用：分享已取消或不存在。");
    // An empty code is refused even if the share's own code is empty, and with the same message as
    // a wrong one.
    if (code.isEmpty() || share->accessCode != code)
        throw HttpFailure(400, "提取码错误：请核对分享链接的提取码。");
    const auto file = ctx.storage.netdisk().file(share->fileId);
    if (!file)
        throw HttpFailure(404, "网盘分享不可用：文件已从网盘删除。");
    // The key is encoded from the stored share, not from the request. The editor sends it back as
    // object_key in a save, where readFiles decodes it and checks the share again.
    sendJson(res, 200,
             Json{{"object_key", toStd(encodeObjectKey({share->shareId, share->accessCode, share->fileId}))},
                  {"file_name", toStd(file->fileName)},
                  {"bytes", file->bytes}});
}

}  // namespace

// The handlers hold ctx by reference, so it must outlive the server's use of them; viaTls is
// copied. The caller's identity is passed on for saving alone, where it goes into the audit entry.
void registerAdminResourceRoutes(httplib::Server& server, RouteContext& ctx, bool viaTls)
{
    AdminRoutes admin(server, ctx);
    admin.get("/admin/resource", [&ctx, viaTls](const httplib::Request& req, httplib::Response& res,
                                                const AdminIdentity&) { handleRead(ctx, req, res, viaTls); });
    admin.post("/admin/resource/save",
               [&ctx, viaTls](const httplib::Request& req, httplib::Response& res, const AdminIdentity& who) {
                   handleSave(ctx, req, res, who, viaTls);
               });
    admin.post("/admin/feijipan/inspect",
               [&ctx](const httplib::Request& req, httplib::Response& res, const AdminIdentity&) {
                   handleInspect(ctx, req, res);
               });
}

}  // namespace kestrel::gw
