/*
 * Turns icon names into font characters, pixmaps and cached icons. A name is looked up in a fixed
 * code point table, and pixmap() takes that glyph's outline from a raw font and fills it with the
 * colour; icon() keeps the results. Registering the font with the application and naming its
 * family is a separate path, which drawing outlines does not need. The family name, raw font and
 * icon cache are shared and unlocked, so use them from the GUI thread, as QPixmap requires anyway.
 */
#include "widgets/icons.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QFile>
#include <QPainterPath>
#include <QRawFont>
#include <QResource>

namespace kestrel::icons {

namespace {
QString g_family;

const QHash<QString, ushort>& table()
{
    // The values fit in 16 bits, so one QChar holds an icon and no surrogate pairs are needed.
    static const QHash<QString, ushort> map = {
        {"account_circle", 0xe853}, {"admin_panel_settings", 0xef3d},
        {"auto_awesome", 0xe65f},   {"bar_chart", 0xe26b},
        {"category", 0xe574},       {"check_circle", 0xe86c},
        {"chevron_left", 0xe5cb},   {"chevron_right", 0xe5cc},
        {"close", 0xe5cd},          {"devices", 0xe1b1},
        {"diamond", 0xead5},        {"download", 0xf090},
        {"downloading", 0xf001},    {"edit_note", 0xe745},
        {"expand_less", 0xe5ce},    {"expand_more", 0xe5cf},
        {"explore", 0xe87a},        {"folder_open", 0xe2c8},
        {"grid_view", 0xe9b0},      {"image", 0xe3f4},
        {"inbox", 0xe156},          {"info", 0xe88e},
        {"insights", 0xf092},       {"inventory_2", 0xe1a1},
        {"layers", 0xe53b},         {"lightbulb", 0xe0f0},
        {"list", 0xe896},           {"login", 0xea77},
        {"movie", 0xe02c},          {"people", 0xe7fb},
        {"person", 0xe7fd},         {"play_circle", 0xe1c4},
        {"query_stats", 0xe4fc},    {"refresh", 0xe5d5},
        {"search", 0xe8b6},         {"shopping_cart", 0xe8cc},
        {"sports_esports", 0xea28}, {"support_agent", 0xf0e2},
        {"system_update", 0xe62a},  {"verified_user", 0xe8e8},
        {"widgets", 0xe1bd},        {"workspace_premium", 0xe7af},
        {"pending", 0xef64},        {"verified", 0xef76},
        {"receipt_long", 0xef6e},   {"logout", 0xe9ba},
        {"mail", 0xe158},           {"drafts", 0xe151},
        {"done_all", 0xe877},       {"schedule", 0xe8b5},
        {"send", 0xe163},           {"delete", 0xe872},
        {"error", 0xe000},          {"open_in_new", 0xe89e},
        {"pause", 0xe034},          {"pause_circle", 0xe1a2},
        {"play_arrow", 0xe037},     {"unarchive", 0xe169},
    };
    return map;
}
}  // namespace

void loadFont()
{
    // An empty name means "not tried yet". The fallback below is not empty, so a failed
    // registration is not repeated on each call.
    if (!g_family.isEmpty())
        return;
    const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
    const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
    g_family = families.isEmpty() ? QStringLiteral("Material Icons") : families.first();
}

QString family()
{
    loadFont();
    return g_family;
}

QChar glyph(const QString& name)
{
    // The fallback comes from the same table, so "info" has to stay in it: without that entry an
    // unknown name would give a null character.
    return QChar(table().value(name, table().value(QStringLiteral("info"))));
}

namespace {
// Icons are single glyphs: drawing their outlines straight from the font file
// skips font matching and text shaping, which dominate a cold start otherwise.
QRawFont& rawFont()
{
    static QRawFont font = [] {
        // The resource is stored uncompressed: read in place, not copied.
        const QResource resource(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
        QByteArray data;
        // Only uncompressed bytes can be used in place; otherwise the file is read into an array
        // that owns its data.
        if (resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression)
            data = QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()), resource.size());
        else if (QFile file(resource.absoluteFilePath()); file.open(QIODevice::ReadOnly))
            data = file.readAll();
        // 24 is only a starting size, as pixmap() sets its own before each use.
        return QRawFont(data, 24);
    }();
    return font;
}
}  // namespace

QPixmap pixmap(const QString& name, const QColor& color, int size, qreal dpr)
{
    // The pixmap is allocated in device pixels but painted in logical ones: size 20 at ratio 1.5
    // gives 30 by 30 pixels.
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QRawFont& font = rawFont();
    // The early returns give a transparent pixmap of the full size, so callers still get the
    // dimensions they asked for.
    if (!font.isValid())
        return pm;
    // The font object is shared between calls, so the size must be set before the outline and the
    // metrics below are read.
    font.setPixelSize(size);
    const QList<quint32> glyphs = font.glyphIndexesForString(QString(glyph(name)));
    if (glyphs.isEmpty())
        return pm;
    // The outline is relative to a baseline origin and has to be moved down into view. With size
    // 20, ascent 22 and descent 2 the baseline lands at 22 - (24 - 20) / 2 = 20.
    QPainterPath path = font.pathForGlyph(glyphs.front());
    // Material glyphs sit on the baseline in an em box: centre the em box.
    path.translate((size - font.averageCharWidth()) / 2.0,
                   font.ascent() - (font.ascent() + font.descent() - size) / 2.0);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(path, color);
    return pm;
}

QIcon icon(const QString& name, const QColor& color, int size)
{
    // Frames redraw often with the same few icons: render each variant once.
    static QHash<QString, QIcon> cache;
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    // Whatever changes the pixels must be in the key. Opaque white "close" at size 20 and ratio 2
    // gives "close|4294967295|20|2".
    const QString key = QStringLiteral("%1|%2|%3|%4").arg(name).arg(color.rgba()).arg(size).arg(dpr);
    auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;
    QIcon result;
    result.addPixmap(pixmap(name, color, size, dpr));
    cache.insert(key, result);
    return result;
}

}  // namespace kestrel::icons
