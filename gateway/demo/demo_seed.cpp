/*
 * Fills a station with demo content in a fixed order: sources and packs with their pictures, the
 * downloadable files, plans, texts, then users and the administrator. Each step looks up what is
 * already stored and adds only what is missing, so edits made to existing records survive another
 * run. Pictures get their seeds from a hash of a name, which ties a pack's artwork to its id. A
 * picture that cannot be written stops the whole seeding with an exception.
 */
#include "demo_seed.h"

#include "demo_downloads.h"
#include "demo_images.h"
#include "../auth/credentials.h"
#include "../storage/storage.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QTimeZone>
#include <stdexcept>

namespace kestrel::gw::demo {

// seedUsers picks each account's extras by username, and a name it does not test for gets the
// treatment of the last entry. Renaming one of the first two here therefore means changing the
// comparison there as well.
const DemoUser kDemoUsers[3] = {
    {"demo_member", "member123", "membership for one more year"},
    {"demo_forever", "forever123", "permanent membership (2099)"},
    {"demo_owner", "owner123", "owns one pack, no membership"},
};

namespace {

// A screenshot a user might attach: a scaled-down cover as JPEG, in the
// Base64 the ticket routes take.
QString demoScreenshot()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // 640 x 360 is exactly half of the 1280 x 720 cover, so ignoring the aspect ratio distorts
    // nothing.
    drawCover(7).scaled(640, 360, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(&buffer, "JPG", 85);
    return QString::fromLatin1(bytes.toBase64());
}

// Takes the first four bytes of the SHA-1 digest as a big-endian number: bytes 01 02 03 04 give
// 0x01020304. The hash is the same in every run, so the pictures are too. The casts to quint8
// matter because char may be signed, and a byte such as 0xFF would otherwise widen to 0xFFFFFFFF
// and swamp the others.
quint32 seedOf(const QString& text)
{
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1);
    return (quint32(quint8(digest[0])) << 24) | (quint32(quint8(digest[1])) << 16) | (quint32(quint8(digest[2])) << 8) |
           quint32(quint8(digest[3]));
}

// Turns the false result of ensureImage into an exception that names the relative path, so callers
// need no check of their own.
void needImage(const QString& mediaRoot, const QString& relative, const std::function<QImage()>& draw)
{
    if (!ensureImage(mediaRoot, relative, draw))
        throw std::runtime_error("cannot write demo picture " + relative.toStdString());
}

// A pack record plus the number of gallery shots to draw for it. The record itself holds finished
// image addresses, which seedPacks fills in once the files exist; a count of 0 leaves the gallery
// empty.
struct DemoPack {
    PackRecord pack;
    int galleryCount = 0;
};

// Builds the pack list without touching storage or disk. Prices are in cents, so 2990 is 29.90,
// and 0 marks the free pack. Picture addresses are still empty in the returned records.
QList<DemoPack> demoPacks()
{
    auto make = [](const char* id, const char* source, const char* game, const char* title, const char* size,
                   qint64 price, const char* category, const char* description) {
        DemoPack d;
        d.pack.id = QString::fromUtf8(id);
        d.pack.source = QString::fromUtf8(source);
        d.pack.game = QString::fromUtf8(game);
        d.pack.title = QString::fromUtf8(title);
        d.pack.size = QString::fromUtf8(size);
        d.pack.priceCents = price;
        d.pack.category = QString::fromUtf8(category);
        d.pack.description = QString::fromUtf8(description);
        return d;
    };
    QList<DemoPack> list;

    // One resource sold as two platform variants.
    DemoPack pc = make("pk-starfall-pc", "steam", "星陨遗迹", "星陨遗迹 全角色模型与贴图（PC 版）", "3.6 GB", 2990,
                       "tech", "完整解包的角色模型、骨骼与 4K 贴图，按角色分类整理，附材质说明。");
    pc.pack.resourceId = QStringLiteral("res-starfall");
    pc.pack.resourceName = QStringLiteral("星陨遗迹 解包资源");
    pc.pack.pinned = true;
    pc.galleryCount = 3;
    list << pc;
    DemoPack mobile = make("pk-starfall-mobile", "mobile", "星陨遗迹", "星陨遗迹 全角色模型与贴图（移动版）", "1.9 GB",
                           1990, "tech", "移动端版本的解包资源，贴图为 2K，适合快速预览与二次创作参考。");
    // Both variants must carry the same resource id, so it is copied from the first one rather
    // than typed again.
    mobile.pack.resourceId = pc.pack.resourceId;
    mobile.pack.resourceName = pc.pack.resourceName;
    list << mobile;

    DemoPack cg = make("pk-moonlit-cg", "steam", "月下回廊", "月下回廊 全结局 CG 合集", "860 MB", 1290, "cg",
                       "收录全部结局与隐藏剧情 CG，共 212 张原尺寸图片，按章节排序。");
    cg.pack.pinned = true;
    cg.galleryCount = 4;
    list << cg;

    DemoPack madou = make("pk-neon-story", "studio", "霓虹夜话", "霓虹夜话 互动影游完整版", "12.4 GB", 4990, "madou",
                          "真人拍摄的互动影游，包含全部分支剧情与高清视频素材。");
    madou.pack.pinned = true;
    madou.pack.videoUrl = QStringLiteral("https://www.bilibili.com/video/BV1xx411c7mD");
    madou.galleryCount = 2;
    list << madou;

    DemoPack free = make("pk-pixel-sprites", "switch", "像素冒险岛", "像素冒险岛 精灵图与音效包", "240 MB", 0, "tech",
                         "免费体验包：全部角色精灵图、地图图块与 8-bit 音效。");
    list << free;

    DemoPack uncategorized = make("pk-ost-collection", "studio", "晨雾之城", "晨雾之城 原声音乐集", "1.1 GB", 990,
                                  "uncategorized", "游戏原声与未使用曲目，无损 FLAC 格式。");
    uncategorized.galleryCount = 2;
    list << uncategorized;

    DemoPack cg2 = make("pk-tidal-cg", "switch", "潮汐之歌", "潮汐之歌 插画与过场 CG", "540 MB", 890, "cg",
                        "游戏内全部插画、过场 CG 与宣传立绘。");
    list << cg2;

    DemoPack hidden = make("pk-draft-unreleased", "steam", "未公开项目", "未公开项目 内部预览包", "2.0 GB", 3990,
                           "tech", "尚未上架的预览资源，仅管理员可见。");
    hidden.pack.published = false;
    list << hidden;

    // Order follows the position in the list: the first pack gets 10, the eighth 80. The gaps
    // leave room to place a pack between two others without renumbering.
    for (int i = 0; i < list.size(); ++i)
        list[i].pack.sortOrder = (i + 1) * 10;
    return list;
}

// Adds sources first, then packs, whose source field refers to a source id. Existing ids are
// skipped instead of being overwritten.
void seedPacks(Storage& storage, const QString& mediaRoot)
{
    CatalogStore& catalog = storage.catalog();
    const QList<SourceRecord> sources = {
        {QStringLiteral("steam"), QStringLiteral("Steam 平台"), 10},
        {QStringLiteral("mobile"), QStringLiteral("移动版"), 20},
        {QStringLiteral("switch"), QStringLiteral("Switch 版"), 30},
        {QStringLiteral("studio"), QStringLiteral("独立工作室"), 40},
        {QStringLiteral("store"), QStringLiteral("官方商城"), 50},  // no packs yet
    };
    QStringList known;
    for (const SourceRecord& s : catalog.sources())
        known << s.id;
    for (const SourceRecord& s : sources) {
        if (!known.contains(s.id))
            catalog.upsertSource(s);
    }

    for (DemoPack d : demoPacks()) {
        PackRecord& p = d.pack;
        const quint32 seed = seedOf(p.id);
        const QString icon = QStringLiteral("icons/%1.png").arg(p.id);
        const QString cover = QStringLiteral("covers/%1.jpg").arg(p.id);
        // Pictures are ensured even for packs that are already in the catalog, so a deleted file
        // is drawn again on the next run.
        needImage(mediaRoot, icon, [seed] { return drawIcon(seed); });
        needImage(mediaRoot, cover, [seed] { return drawCover(seed); });
        p.iconUrl = QStringLiteral("/media/") + icon;
        p.coverUrl = QStringLiteral("/media/") + cover;
        for (int i = 0; i < d.galleryCount; ++i) {
            // File names count from 1 while the drawing index counts from 0: the first shot of
            // pk-starfall-pc is gallery/pk-starfall-pc-1.jpg, drawn with index 0.
            const QString shot = QStringLiteral("gallery/%1-%2.jpg").arg(p.id).arg(i + 1);
            needImage(mediaRoot, shot, [seed, i] { return drawGallery(seed, i); });
            p.imageUrls << QStringLiteral("/media/") + shot;
        }
        // Checked last, because the record is complete only after the picture addresses above have
        // been added.
        if (!catalog.pack(p.id))
            catalog.upsertPack(p);
    }
}

void seedPlans(Storage& storage)
{
    CatalogStore& catalog = storage.catalog();
    QStringList known;
    for (const PlanRecord& p : catalog.plans(true))
        known << p.id;
    auto plan = [](const char* id, const char* name, bool permanent, int days, qint64 price, qint64 original,
                   const char* description, int order) {
        PlanRecord p;
        p.id = QString::fromUtf8(id);
        p.name = QString::fromUtf8(name);
        p.permanent = permanent;
        p.durationDays = days;
        p.priceCents = price;
        p.originalPriceCents = original;
        p.description = QString::fromUtf8(description);
        p.sortOrder = order;
        return p;
    };
    // Prices are in cents. The yearly plan's original price is twelve months at 2990, which makes
    // 35880, and its 19900 comes to about 16.58 a month, matching the claim in its description.
    // The permanent plan has no length, so its days are 0.
    const QList<PlanRecord> plans = {
        plan("plan-month", "月卡", false, 30, 2990, 3990, "30 天内全站资源免费下载。", 10),
        plan("plan-year", "年卡", false, 365, 19900, 35880, "365 天全站畅享，平均每月不到 17 元。", 20),
        plan("plan-forever", "永久会员", true, 0, 39900, 59900, "一次开通，永久有效，后续上新资源同样免费。", 30),
    };
    for (const PlanRecord& p : plans) {
        if (!known.contains(p.id))
            catalog.upsertPlan(p);
    }
}

void seedTexts(Storage& storage, const QString& mediaRoot)
{
    // Drawn before the texts are stored, since home.banner2.image points to this file.
    needImage(mediaRoot, QStringLiteral("banners/membership.jpg"),
              [] { return drawBanner(seedOf(QStringLiteral("banner2"))); });
    CatalogStore& catalog = storage.catalog();
    const auto existing = catalog.texts();
    const QList<QPair<QString, QString>> texts = {
        {QStringLiteral("home.banner1.subtitle"),
         QStringLiteral("红隼资源站 · 解包资源、CG 合集与互动影游，一站下载自动解压")},
        {QStringLiteral("home.banner2.enabled"), QStringLiteral("1")},
        {QStringLiteral("home.banner2.title"), QStringLiteral("开通钻石会员，全站资源免费下载")},
        {QStringLiteral("home.banner2.subtitle"), QStringLiteral("月卡、年卡与永久会员任选，上新资源同样畅享")},
        {QStringLiteral("home.banner2.image"), QStringLiteral("/media/banners/membership.jpg")},
        {QStringLiteral("home.banner2.action"), QStringLiteral("membership")},
        {QStringLiteral("home.banner2.button"), QStringLiteral("立即开通")},
        {QStringLiteral("category.tech.subtitle"), QStringLiteral("模型、贴图、音效等游戏解包资源")},
    };
    // Keys are checked one by one, so a text that was changed stays while a missing one is filled
    // in.
    for (const auto& [key, value] : texts) {
        if (!existing.contains(key))
            catalog.setText(key, value);
    }
}

// Creates each account together with its membership or pack, its account record and, for two of
// them, a ticket. An existing username skips all of this, which keeps a second run from adding
// duplicate records and tickets.
void seedUsers(Storage& storage)
{
    UserStore& users = storage.users();
    HistoryStore& history = storage.history();
    TicketStore& tickets = storage.tickets();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const DemoUser& u : kDemoUsers) {
        const QString name = QString::fromUtf8(u.username);
        if (users.userByName(name))
            continue;
        // The password is hashed before it is handed to the store. When no id comes back, the
        // account is skipped, as the records below need one.
        const auto id = users.createUser(name, hashPassword(QString::fromUtf8(u.password)));
        if (!id)
            continue;
        if (name == QLatin1String("demo_member")) {
            users.setMemberUntil(name, now.addYears(1));
            AccountRecord r;
            r.title = QStringLiteral("年卡");
            r.months = 12;
            history.addAccountRecord(*id, r);
            // Still open, for the console's ticket desk.
            tickets.createTicket(*id, QStringLiteral("下载到 99% 后卡住"),
                                 QStringLiteral("星陨遗迹 PC 版第三个分卷一直停在 99%，截图见附件。"), demoScreenshot());
        } else if (name == QLatin1String("demo_forever")) {
            users.setMemberUntil(name, QDateTime(QDate(2099, 12, 31), QTime(23, 59, 59), QTimeZone::utc()));
            AccountRecord r;
            r.title = QStringLiteral("永久会员");
            r.permanent = true;
            history.addAccountRecord(*id, r);
        } else {
            // This pack id comes from demoPacks, and the order's title and amount below repeat
            // that pack's values, so a change there has to be made here too.
            users.grantPack(name, QStringLiteral("pk-moonlit-cg"));
            AccountRecord r;
            r.type = QStringLiteral("order");
            r.status = QStringLiteral("paid");
            r.title = QStringLiteral("月下回廊 全结局 CG 合集");
            r.amountCents = 1290;
            history.addAccountRecord(*id, r);
            const QString ticket = tickets.createTicket(*id, QStringLiteral("解压时提示密码错误"),
                                                        QStringLiteral("第二个分卷解压失败，提示密码错误。"));
            tickets.addTicketMessage(ticket, QStringLiteral("admin"),
                                     QStringLiteral("已重新上传第二个分卷，请在下载队列重试。"));
            // Set after the reply, so this ticket shows a finished conversation beside the open
            // one of demo_member.
            tickets.setTicketState(ticket, QStringLiteral("已处理"));
        }
    }
}

}  // namespace

void seedDemo(Storage& storage, const QString& mediaRoot, const QString& archivePassword, bool withAdmin)
{
    // Packs must come first: the download step links its files to them, and seedUsers grants one
    // of them.
    seedPacks(storage, mediaRoot);
    // The netdisk folder sits beside the media folder: /data/media gives /data/netdisk.
    seedDemoDownloads(storage, QFileInfo(mediaRoot).absolutePath() + QStringLiteral("/netdisk"), archivePassword);
    seedPlans(storage);
    seedTexts(storage, mediaRoot);
    seedUsers(storage);
    // The console's administrator (demo data only).
    if (withAdmin && !storage.admins().adminByName(QStringLiteral("demo_admin")))
        storage.admins().createAdmin(QStringLiteral("demo_admin"), hashPassword(QStringLiteral("admin12345")));
}

}  // namespace kestrel::gw::demo
