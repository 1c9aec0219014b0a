/*
 * Builds the small widgets that pages share: labels, tags, cards, tiles, headers and the logo. The
 * classes and functions assemble child widgets in a layout and leave colours and card looks mostly
 * to the theme helpers, while icons arrive as finished pixmaps from iconLabel(). Children are
 * created with a parent, so Qt's ownership releases them. Where a widget should be announced as
 * one thing, its accessible role and description are set beside the visible text and must change
 * with it.
 */
#include "widgets/shared_views.h"
#include "widgets/accessibility.h"
#include "widgets/icons.h"
#include "widgets/scroll_area.h"
#include "widgets/theme.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResource>
#include <QScrollArea>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kestrel {

QString moneyText(double amount)
{
    // Whole amounts lose their decimals: 12.0 gives "12" and 12.5 gives "12.50". Infinity equals
    // its own floor, so the finite check keeps it away from the integer cast.
    if (std::isfinite(amount) && amount == std::floor(amount))
        return QString::number(static_cast<long long>(amount));
    return QString::number(amount, 'f', 2);
}

QLabel* boldLabel(const QString& text, qreal scale, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * scale);
    label->setFont(f);
    label->setWordWrap(true);
    return label;
}

QScrollArea* plainScrollArea(QWidget* parent)
{
    auto* scroll = new ScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);  // Tab goes to what it holds
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content is resized with the viewport. As there is no horizontal scroll bar, it has to
    // fit the width by wrapping or shrinking.
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setProperty("plain", true);
    return scroll;
}

void paintCard(QPainter& painter, const QRect& rect, qreal radius, const QColor& fill, const QColor& border)
{
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // A one-pixel pen is centred on its path. Moving the path in by half a pixel puts the border
    // exactly on the outermost pixels instead of spreading it over two rows.
    path.addRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.fillPath(path, fill);
    painter.setPen(QPen(border, 1));
    painter.drawPath(path);
}

QLabel* iconLabel(const QString& icon, const QColor& color, int size, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Drawn once for the label's current pixel ratio and the given colour; a later change of
    // either needs a new pixmap.
    label->setPixmap(icons::pixmap(icon, color, size, label->devicePixelRatioF()));
    label->setFixedSize(size, size);
    return label;
}

namespace {
// The logo is bundled as ready pixels ("KRAW", width, height, premultiplied
// ARGB32), drawn straight from the resource: no decoder on the start-up path.
QImage logoPixels()
{
    const QResource resource(QStringLiteral(":/assets/images/kestrel_avatar.kraw"));
    const auto* data = reinterpret_cast<const uchar*>(resource.data());
    const qint64 size = resource.size();
    // The size test stands before the comparison, so at least the 12 header bytes exist when they
    // are read.
    if (!data || size < 12 || resource.compressionAlgorithm() != QResource::NoCompression ||
        std::memcmp(data, "KRAW", 4) != 0)
        return {};
    // Copied rather than cast, since the resource data need not be aligned for 32-bit reads. The
    // numbers are taken in the machine's own byte order.
    std::uint32_t header[2];
    std::memcpy(header, data + 4, sizeof header);
    const int width = int(header[0]), height = int(header[1]);
    // The length must match exactly: 256x256 needs 12 + 262144 = 262156 bytes. With that, the
    // image below cannot read past the data.
    if (width <= 0 || height <= 0 || width > 1024 || height > 1024 || size != 12 + qint64(width) * height * 4)
        return {};
    // QImage does not copy this buffer, so the resource has to stay loaded while the image is in
    // use.
    return QImage(data + 12, width, height, width * 4, QImage::Format_ARGB32_Premultiplied);
}
}  // namespace

Logo::Logo(int size, QWidget* parent) : QLabel(parent)
{
    setFixedSize(size, size);
    const qreal dpr = devicePixelRatioF();
    // Static, so the resource is checked once and the logos share the result, including a null
    // one.
    static const QImage source = logoPixels();
    QPixmap rounded(QSize(size, size) * dpr);
    rounded.setDevicePixelRatio(dpr);
    rounded.fill(Qt::transparent);
    QPainter p(&rounded);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, size, size), size * 0.25, size * 0.25);
    // The clip rounds the picture and the plain fallback alike; at size 40 the corner radius is
    // 10.
    p.setClipPath(clip);
    if (!source.isNull())
        p.drawImage(QRect(0, 0, size, size), source);
    else
        p.fillRect(QRect(0, 0, size, size), theme::accent);
    // Painting must be finished before the pixmap is handed to the label.
    p.end();
    setPixmap(rounded);
}

Label::Label(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    QFont f = font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 0.8);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 2.0);
    setFont(f);
    theme::setTone(this, "accent");
}

Tag::Tag(const QString& text, const QString& icon, const QColor& color, QWidget* parent)
    : QFrame(parent), m_background(theme::withAlpha(color, 0.15))
{
    setObjectName(QStringLiteral("tag"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 4, 12, 4);
    row->setSpacing(5);
    row->addWidget(iconLabel(icon, color, 14, this));
    m_text = new QLabel(text, this);
    QFont f = m_text->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 0.85);
    m_text->setFont(f);
    // The colour goes through the palette, where QLabel finds its text colour, so a tag needs no
    // style sheet of its own.
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::WindowText, color);
    m_text->setPalette(palette);
    row->addWidget(m_text);
    // Maximum keeps the tag from growing wider than its content in a roomy layout.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // Read as the words it shows, not as a frame with a picture and a label.
    a11y::setRole(this, QAccessible::StaticText);
    a11y::describe(this, text);
}

// Drawn here rather than by a style sheet of its own: tags come in many colours.
void Tag::paintEvent(QPaintEvent*)
{
    // The frame's own painting is not called, so only the rounded background appears behind the
    // icon and text.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_background);
    p.drawRoundedRect(QRectF(rect()), 12, 12);
}

void Tag::setText(const QString& text)
{
    // Setting the same text again would only cause needless layout work and description updates.
    if (m_text->text() == text)
        return;
    m_text->setText(text);
    // The description was a copy made in the constructor, so it has to follow the new text.
    a11y::describe(this, text);
}

QString Tag::text() const
{
    return m_text->text();
}

Empty::Empty(const QString& icon, const QString& title, const QString& message, QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("empty"));
    theme::setCard(this);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(28, 36, 28, 36);
    col->setSpacing(10);
    col->addWidget(iconLabel(icon, theme::withAlpha(theme::muted, 0.45), 56, this), 0, Qt::AlignHCenter);
    auto* t = boldLabel(title, 1.2, this);
    t->setAlignment(Qt::AlignCenter);
    col->addWidget(t);
    auto* m = new QLabel(message, this);
    m->setWordWrap(true);
    m->setAlignment(Qt::AlignCenter);
    theme::setTone(m, "muted");
    col->addWidget(m);
    a11y::setRole(this, QAccessible::Grouping);
    // Title and message are passed on together, so the group can be announced without visiting its
    // labels.
    a11y::describe(this, title, message);
}

Tip::Tip(const QString& icon, const QString& title, const QString& message, QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("tip"));
    theme::setCard(this, 16);
    // With the width fixed, a longer message wraps and makes the tip taller instead of wider.
    setFixedWidth(245);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(16, 16, 16, 16);
    col->setSpacing(8);
    col->addWidget(iconLabel(icon, theme::secondary, 26, this));
    auto* t = new QLabel(title, this);
    QFont f = t->font();
    f.setBold(true);
    t->setFont(f);
    col->addWidget(t);
    auto* m = new QLabel(message, this);
    m->setWordWrap(true);
    theme::setTone(m, "small");
    col->addWidget(m);
}

Benefit::Benefit(const QString& icon, const QString& text, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(8);
    row->addWidget(iconLabel(icon, theme::membership, 18, this));
    auto* label = new QLabel(text, this);
    theme::setTone(label, "smallText");
    // The stretch gives the spare width to the text, so the icon stays at the left edge.
    row->addWidget(label, 1);
}

Summary::Summary(const QString& label, const QString& value, QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("summary"));
    theme::setCard(this, 16);
    setMinimumWidth(150);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(16, 14, 16, 14);
    col->addWidget(boldLabel(value, 1.5, this));
    auto* l = new QLabel(label, this);
    theme::setTone(l, "small");
    col->addWidget(l);
}

QWidget* pageHeader(const QString& title, const QString& actionText, std::function<void()> action, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // The stretch pushes the button, if there is one, to the right edge.
    layout->addWidget(boldLabel(title, 1.5, row), 1);
    if (!actionText.isEmpty()) {
        auto* button = new QPushButton(actionText, row);
        button->setProperty("flat", true);
        button->setCursor(Qt::PointingHandCursor);
        // Calling an empty std::function throws, so without an action the button is shown disabled
        // and left unconnected.
        button->setEnabled(static_cast<bool>(action));
        // The row is the connection's context, so the action is no longer called once the row is
        // gone.
        if (action)
            QObject::connect(button, &QPushButton::clicked, row, [action] { action(); });
        layout->addWidget(button);
    }
    return row;
}

QWidget* metricTile(const QString& value, const QString& label, QWidget* parent)
{
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("metric"));
    theme::setCard(card, 16);
    auto* col = new QVBoxLayout(card);
    col->setContentsMargins(16, 14, 16, 14);
    col->addWidget(boldLabel(value, 1.5, card));
    auto* l = new QLabel(label, card);
    theme::setTone(l, "small");
    col->addWidget(l);
    return card;
}

void dropRowsLater(QLayout* layout)
{
    // takeAt() gives up ownership of the item, and deleting an item does not delete its widget, so
    // the two are released separately. Spacers have no widget and are simply deleted.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            // Deferred because this may run from a signal of the very widget being removed, which
            // must outlive its own handler.
            w->deleteLater();
        }
        delete item;
    }
}

}  // namespace kestrel
