/*
 * Builds the resource editor's state, turns the typed price into fen, and carries out the save.
 * initialEditorState prefers the read's answer to the listed pack, and the pack to a default.
 * checkedPrice gives the fen that saveResource takes; saveResource then checks the platform
 * entries, uploads picked pictures one after another, and only after that builds the body with
 * saveBody and sends it through ResourceAdmin. Results of finished uploads are written into the
 * shared state, so they survive a failed save and the next attempt reuses them.
 */
#include "admin/resource_editor_state.h"
#include "admin/resource_admin.h"
#include "admin/resource_rows.h"
#include "core/log.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <cmath>

namespace kestrel {

namespace {

constexpr qint64 kMaxPriceFen = 100000000;  // 1,000,000 yuan

// Gives nothing when `object` is no JSON object or `member` finds nothing under the key, which
// lets initialEditorState chain its fallbacks with value_or.
std::optional<QString> textOf(const Json& object, const char* key)
{
    const Json* value = object.is_object() ? member(object, key) : nullptr;
    if (!value)
        return std::nullopt;
    return textForm(*value);
}

// Whole yuan without decimals, else two.
QString yuanText(double yuan)
{
    // Infinity equals its own floor, so the finite test keeps it away from the integer cast. 29.0
    // becomes "29" and 9.9 becomes "9.90".
    if (std::isfinite(yuan) && yuan == std::floor(yuan))
        return QString::number(static_cast<long long>(yuan));
    return QString::number(yuan, 'f', 2);
}

// Treats empty text as absent, so an empty address in the answer falls back to the pack's, and
// saveBody sends null instead of "" when neither has one.
std::optional<QString> nonEmpty(const std::optional<QString>& text)
{
    if (text && !text->isEmpty())
        return text;
    return std::nullopt;
}

bool isWebAddress(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

// The picture's address: uploaded once per chosen file, whatever the retries.
QCoro::Task<QString> uploadOnce(ResourceAdmin& admin, std::shared_ptr<ResourceEditorState> state, QString kind,
                                QString path, std::optional<UploadedPicture> ResourceEditorState::*upload,
                                QString missingText)
{
    // Matched by path: choosing another file uploads again, while a retry with the same one
    // returns the stored address even if the local file has gone since.
    const std::optional<UploadedPicture>& done = (*state).*upload;
    if (done && done->path == path)
        co_return done->url;
    if (!QFileInfo(path).isFile())
        throw EditorError(missingText + path);
    // The record is written only after the upload succeeded; if it throws, the state is as before
    // and a retry starts this picture afresh.
    const QString url = co_await admin.uploadPicture(state->resourceId(), kind, path);
    (*state).*upload = UploadedPicture{path, url};
    co_return url;
}

}  // namespace

std::optional<qint64> priceFen(const QString& text)
{
    // Seven digits at most keep the arithmetic far from overflow, but still admit 9,999,999, hence
    // the separate limit below. "5." and ".5" do not match, nor does "1,000", which becomes
    // "1.000" with three decimals.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("([0-9]{1,7})(?:\\.([0-9]{1,2}))?")));
    QString typed = text.trimmed();
    typed.replace(QLatin1Char(','), QLatin1Char('.'));
    const QRegularExpressionMatch match = pattern.match(typed);
    if (!match.hasMatch())
        return std::nullopt;
    const qint64 whole = match.captured(1).toLongLong();
    // Padded on the right so that one decimal means tenths: "9.9" gives "90" and 9 * 100 + 90 =
    // 990, where the bare digit would give 909. Without decimals this is "00".
    const QString decimals = match.captured(2).leftJustified(2, QLatin1Char('0'));
    const qint64 fen = whole * 100 + decimals.toLongLong();
    if (fen > kMaxPriceFen)
        return std::nullopt;
    return fen;
}

Json priceJson(qint64 fen)
{
    // A whole amount stays an integer in the JSON: 2900 is sent as 29, 990 as 9.9.
    if (fen % 100 == 0)
        return fen / 100;
    // The shortest text of this double is the two-decimal text itself.
    return double(fen) / 100.0;
}

QString ResourceEditorState::dialogTitle() const
{
    switch (mode) {
    case Mode::Edit: return QStringLiteral("编辑资源与平台");
    case Mode::Copy: return QStringLiteral("复制资源");
    case Mode::Create: break;
    }
    return QStringLiteral("新建资源包");
}

QString ResourceEditorState::saveLabel() const
{
    if (saving)
        return QStringLiteral("正在保存，请稍候…");
    // A copy counts as a new resource here, since editing() is true in Edit mode alone.
    return editing() ? QStringLiteral("保存修改") : QStringLiteral("创建并上架");
}

QStringList ResourceEditorState::galleryTexts() const
{
    QStringList out;
    for (const GalleryItem& item : gallery)
        out << item.text;
    return out;
}

QString resourceReadPath(const QString& key)
{
    // Escaping keeps a `&`, `#` or `+` in the key from being read as query syntax; its result is
    // ASCII, so the Latin-1 conversion loses nothing.
    return QStringLiteral("/admin/resource?resource_id=") + QString::fromLatin1(QUrl::toPercentEncoding(key));
}

void checkResourceAnswer(const Json& answer)
{
    // On an answer that is no object, find gives end(), so that throws as well. An empty list
    // passes.
    const auto files = answer.find("files");
    if (files == answer.end() || !files->is_array())
        throw StateError(QStringLiteral("资源文件列表缺失。"));
}

ResourceEditorState initialEditorState(const Pack* existing, const Pack* copyFrom, const std::optional<Json>& loaded,
                                       const QString& firstSourceId)
{
    ResourceEditorState s;
    // `existing` wins when both packs are given.
    const Pack* base = existing ? existing : copyFrom;
    s.mode = existing ? ResourceEditorState::Mode::Edit
                      : (copyFrom ? ResourceEditorState::Mode::Copy : ResourceEditorState::Mode::Create);
    // Copy and Create leave existingKey empty and save under newId, which is not set here and must
    // be filled before a save.
    if (existing)
        s.existingKey = resourceKey(*existing);
    if (base)
        s.loaded = loaded;
    if (s.loaded) {
        // Without a usable `common` the field stays an empty object, so the lookups below find
        // nothing and take their fallbacks.
        if (const Json* common = member(*s.loaded, "common"); common && common->is_object())
            s.common = *common;
    }
    const Json& c = s.common;
    const QString category = textOf(c, "category").value_or(QString());
    // Any other value leaves the default "uncategorized" in place.
    if (category == QLatin1String("tech") || category == QLatin1String("cg") || category == QLatin1String("madou"))
        s.category = category;
    s.name = textOf(c, "name").value_or(base ? base->game : QString());
    s.title = textOf(c, "title").value_or(base ? base->title : QString());
    s.size = textOf(c, "size").value_or(base ? base->size : QString());
    s.description = textOf(c, "description").value_or(QString());
    s.videoUrl = textOf(c, "video_url").value_or(QString());
    s.price = textOf(c, "price").value_or(base ? yuanText(base->price) : QStringLiteral("29.00"));
    if (const Json* images = member(c, "image_urls"); images && images->is_array()) {
        for (const Json& url : *images)
            if (url.is_string())
                s.gallery.push_back({qs(url.get<std::string>()), false});
    }
    s.defaultSource = base ? base->source : firstSourceId;
    if (s.loaded) {
        if (const Json* entries = member(*s.loaded, "platforms"); entries && entries->is_array()) {
            for (const Json& entry : *entries)
                s.platforms.push_back(PlatformDraft::fromAnswer(entry, s.editing()));
        }
    }
    // At least one draft exists from the start; saveResource writes the new resource's id into the
    // first entry.
    if (s.platforms.empty())
        s.platforms.push_back(PlatformDraft::fresh(s.defaultSource));
    if (const Json* redeem = member(c, "card_redeem"))
        s.cardRedeem = isTrueOr1(*redeem);
    else
        s.cardRedeem = base ? base->cardRedeem : true;
    s.baseIconUrl = nonEmpty(textOf(c, "icon_url"));
    if (!s.baseIconUrl && base)
        s.baseIconUrl = nonEmpty(base->iconUrl);
    s.baseCoverUrl = nonEmpty(textOf(c, "cover_url"));
    if (!s.baseCoverUrl && base)
        s.baseCoverUrl = nonEmpty(base->coverUrl);
    if (s.loaded) {
        if (const Json* files = member(*s.loaded, "files"); files && files->is_array()) {
            for (const Json& file : *files)
                if (file.is_object())
                    s.files.push_back(file);
        }
    }
    s.autoSize = base == nullptr;
    return s;
}

std::optional<qint64> checkedPrice(const ResourceEditorState& state)
{
    if (state.name.trimmed().isEmpty() || state.title.trimmed().isEmpty())
        return std::nullopt;
    return priceFen(state.price);
}

Json saveBody(const ResourceEditorState& state, const Json& platforms, qint64 fen,
              const std::optional<QString>& iconUrl, const std::optional<QString>& coverUrl)
{
    Json images = Json::array();
    for (const GalleryItem& item : state.gallery)
        images.push_back(ss(item.text));
    const auto picture = [](const std::optional<QString>& url) { return url ? Json(ss(*url)) : Json(nullptr); };
    Json common = Json::object();
    common["category"] = ss(state.category);
    common["description"] = ss(state.description.trimmed());
    common["video_url"] = ss(state.videoUrl.trimmed());
    common["image_urls"] = std::move(images);
    common["name"] = ss(state.name.trimmed());
    common["title"] = ss(state.title.trimmed());
    common["size"] = ss(state.size.trimmed());
    common["price"] = priceJson(fen);
    common["member_included"] = state.memberIncluded;
    common["card_redeem"] = state.cardRedeem;
    common["icon_url"] = picture(iconUrl);
    common["cover_url"] = picture(coverUrl);

    Json body = Json::object();
    body["resource_id"] = ss(state.resourceId());
    // The revision goes back just as the read gave it, or as null when there was none; a new
    // resource or copy carries no such key.
    if (state.editing()) {
        const Json* revision = state.loaded ? member(*state.loaded, "revision") : nullptr;
        body["revision"] = revision ? *revision : Json(nullptr);
    }
    body["common"] = std::move(common);
    body["platforms"] = platforms;
    // An edit that left the files alone omits the key altogether, whereas a new resource or copy
    // sends its list even when empty.
    if (!state.editing() || state.filesChanged) {
        Json files = Json::array();
        for (const Json& file : state.files)
            files.push_back(file);
        body["files"] = std::move(files);
    }
    return body;
}

QCoro::Task<void> saveResource(ResourceAdmin& admin, std::shared_ptr<ResourceEditorState> state, qint64 fen)
{
    // Every step runs for the administrator who pressed save, or not at all.
    const std::optional<QString> token = admin.adminToken();
    // `admin` is captured by reference and must outlive the whole task. The check is repeated
    // after waits, because the login can change during any of them.
    const auto sameAdmin = [&admin, token] {
        if (admin.adminToken() != token)
            throw EditorError(QStringLiteral("管理员登录已变化，保存已停止。"));
    };
    // Taken before the first wait, so later edits to the platforms do not reach this save, while
    // the common fields are read only after the uploads.
    Json platforms = Json::array();
    for (const PlatformDraft& draft : state->platforms)
        platforms.push_back(draft.toJson());
    // Checked before any upload, so a missing name costs no transfer. Each draft's JSON must hold
    // `game` as a string.
    for (const Json& entry : platforms)
        if (entry["game"].get<std::string>().empty())
            throw EditorError(QStringLiteral("请填写每个平台对应的游戏名称。"));
    if (!state->editing())
        platforms[0]["id"] = ss(state->resourceId());

    // The existing addresses stand unless a picture was picked below.
    std::optional<QString> iconUrl = state->baseIconUrl;
    std::optional<QString> coverUrl = state->baseCoverUrl;
    sameAdmin();
    if (state->iconPath)
        iconUrl = co_await uploadOnce(admin, state, QStringLiteral("icon"), *state->iconPath,
                                      &ResourceEditorState::iconUpload, QStringLiteral("图标文件已不存在："));
    sameAdmin();
    if (state->coverPath)
        coverUrl = co_await uploadOnce(admin, state, QStringLiteral("cover"), *state->coverPath,
                                       &ResourceEditorState::coverUpload, QStringLiteral("封面文件已不存在："));
    // Only pictures picked in this dialog are read from disk; each is
    // replaced by its address at once, so a retry never uploads it again.
    for (size_t i = 0; i < state->gallery.size(); ++i) {
        if (!state->gallery[i].picked)
            continue;
        sameAdmin();
        const QString path = state->gallery[i].text;
        // A picked text that is already a web address needs no upload and is sent as it stands.
        if (isWebAddress(path)) {
            state->gallery[i].picked = false;
            continue;
        }
        const QString url = co_await admin.uploadPicture(state->resourceId(), QStringLiteral("gallery"), path);
        // Written back only if the slot still holds the same picked path after the wait, so
        // another element is not overwritten.
        if (i < state->gallery.size() && state->gallery[i] == GalleryItem{path, true})
            state->gallery[i] = {url, false};
    }
    sameAdmin();
    // The price comes from the `fen` argument, not from the state's text, so typing during the
    // uploads does not alter it.
    const Json body = saveBody(*state, platforms, fen, iconUrl, coverUrl);
    co_await admin.saveResource(body);
}

}  // namespace kestrel
