/*
 * Builds a card's widgets once in the constructor and leaves them empty; bind() then fills them
 * and can run again for another pack. It splits the work in two: bindMedia() sets names, icon and
 * gallery, which depend on the pack and the image generation, and bindAccount() sets price,
 * buttons and the accessible description, which depend on the session. Clicks and key presses end
 * in FrameState actions on the pack held at that moment. The narrow or wide structure is fixed at
 * construction, so switching needs a new card.
 */
#include "catalog/explore/pack_card.h"
#include "account/entitlement.h"
#include "catalog/catalog.h"
#include "account/session.h"
#include "widgets/elided_text.h"
#include "catalog/visible_packs.h"
#include "catalog/media/card_media.h"
#include "catalog/media/product_gallery.h"
#include "widgets/accessibility.h"
#include "widgets/icons.h"
#include "widgets/shared_views.h"
#include "widgets/theme.h"
#include "shell/frame/frame_state.h"
#include "widgets/visibility.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

namespace kestrel {

namespace {
constexpr int kRadius = 18;
constexpr int kMediaMaxWidth = 420;
constexpr int kMediaMaxHeight = 200;
constexpr int kMediaMinHeight = 72;
constexpr int kPadding = 16;
constexpr int kSpacing = 10;

// Works in points, so the base font needs a point size; pointSizeF() returns -1 for a font sized
// in pixels. A factor of 0.78 turns 10 pt into 7.8 pt.
QFont scaled(const QFont& base, double factor, bool bold)
{
    QFont f = base;
    f.setPointSizeF(base.pointSizeF() * factor);
    f.setBold(bold);
    return f;
}
}  // namespace

// Places its one child in the largest 16:9 box of at most 420 × 200 that fits,
// centred across and at the top, so spare height of a tall card gathers above the foot.
class MediaBox : public QWidget {
public:
    explicit MediaBox(QWidget* parent) : QWidget(parent)
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    // The box has no layout, so a child set after the last resize has to be placed at once.
    void setChild(QWidget* child)
    {
        m_child = child;
        place();
    }
    QSize sizeHint() const override { return {kMediaMaxWidth, kMediaMaxHeight}; }
    // The zero width lets the card get as narrow as its column; the height is the share
    // requiredHeight() reserves for the media.
    QSize minimumSizeHint() const override { return {0, kMediaMinHeight}; }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }

private:
    // Starts from the width and falls back to the height when 16:9 would come out too tall. In a
    // 388 × 300 box the width gives 388 × 218, above the limit of 200, so the height rules: 355 ×
    // 200, placed 16 from the left.
    void place()
    {
        if (!m_child)
            return;
        double w = qMin(width(), kMediaMaxWidth);
        double h = w * 9.0 / 16.0;
        const double maxH = qMin(height(), kMediaMaxHeight);
        if (h > maxH) {
            h = maxH;
            w = h * 16.0 / 9.0;
        }
        const int iw = static_cast<int>(w), ih = static_cast<int>(h);
        m_child->setGeometry((width() - iw) / 2, 0, iw, ih);
    }
    QWidget* m_child = nullptr;
};

PackCard::PackCard(FrameState& state, const CatalogIndex* index, bool narrow, QWidget* parent)
    : QFrame(parent), m_state(state), m_index(index), m_narrow(narrow), m_border(theme::line)
{
    setObjectName(QStringLiteral("packCard"));
    setCursor(Qt::PointingHandCursor);
    // Reached with Tab like a button; Enter or Space opens the detail view.
    setFocusPolicy(Qt::TabFocus);
    a11y::setRole(this, QAccessible::Grouping);
    const QFont base = font();

    auto* root = new QVBoxLayout(this);
    // requiredHeight() adds up these margins, the spacing and the 3 between the text lines by
    // hand, so a change here must be made there too.
    root->setContentsMargins(kPadding, kPadding, kPadding, kPadding - 2);
    root->setSpacing(kSpacing);

    auto* head = new QHBoxLayout;
    head->setSpacing(12);
    m_iconSlot = new QWidget(this);
    m_iconSlot->setFixedSize(kPackIconWidth, kPackIconHeight);
    auto* slotLayout = new QVBoxLayout(m_iconSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    head->addWidget(m_iconSlot, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* sourceRow = new QHBoxLayout;
    sourceRow->setSpacing(4);
    m_source = new ElidedText(1, this);
    QFont sourceFont = scaled(base, 0.78, true);
    sourceFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    m_source->setFont(sourceFont);
    sourceRow->addWidget(m_source);
    m_platforms = new QToolButton(this);
    m_platforms->setObjectName(QStringLiteral("platformsButton"));
    a11y::nameIconButton(m_platforms, QStringLiteral("同资源的平台名称"));
    m_platforms->setFocusPolicy(Qt::TabFocus);
    m_platforms->setIcon(icons::icon(QStringLiteral("info"), theme::muted, 16));
    m_platforms->setIconSize(QSize(16, 16));
    m_platforms->setAutoRaise(true);
    m_platforms->setFixedSize(22, 22);
    // Reads m_pack at the moment of the click, so rebinding needs no new connection, and a card
    // not yet bound ignores the click. The download and buy buttons work the same way.
    connect(m_platforms, &QToolButton::clicked, this, [this] {
        if (m_pack)
            m_state.actions().showResourcePlatforms(m_pack);
    });
    sourceRow->addWidget(m_platforms);
    sourceRow->addStretch(1);
    texts->addLayout(sourceRow);
    m_game = new ElidedText(1, this);
    m_game->setFont(scaled(base, 1.12, true));
    m_game->setColor(theme::text);
    texts->addWidget(m_game);
    // requiredHeight() reserves all of these lines, so a larger number makes the cards taller even
    // when titles are short.
    m_title = new ElidedText(narrow ? 6 : 2, this);
    m_title->setFont(scaled(base, 0.92, false));
    m_title->setColor(theme::muted);
    texts->addWidget(m_title);
    texts->addStretch(1);
    head->addLayout(texts, 1);
    root->addLayout(head);

    m_media = new MediaBox(this);
    m_gallery = new ProductGallery(m_media);
    m_media->setChild(m_gallery);
    // The only stretch factor in this layout: height left over by head and foot goes to the media
    // box.
    root->addWidget(m_media, 1);

    m_foot = new QWidget(this);
    m_version = new ElidedText(1, m_foot);
    m_version->setFont(scaled(base, 0.8, false));
    m_version->setColor(theme::muted);
    m_price = new ElidedText(1, m_foot);
    m_price->setObjectName(QStringLiteral("priceLine"));
    m_price->setFont(scaled(base, 1.05, true));
    // The price line is never shortened; the version line gives way first.
    m_price->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_memberTag = new Tag(QStringLiteral("会员全站免费"), QStringLiteral("diamond"), theme::membership, m_foot);
    m_download = new QPushButton(m_foot);
    m_download->setObjectName(QStringLiteral("downloadButton"));
    a11y::nameIconButton(m_download, QStringLiteral("下载资源"));
    m_download->setFocusPolicy(Qt::TabFocus);
    m_download->setIcon(icons::icon(QStringLiteral("download"), narrow ? theme::background : theme::accent, 20));
    m_download->setCursor(Qt::PointingHandCursor);
    connect(m_download, &QPushButton::clicked, this, [this] {
        if (m_pack)
            m_state.actions().download(m_pack);
    });
    m_buy = new QPushButton(QStringLiteral("购买"), m_foot);
    m_buy->setObjectName(QStringLiteral("buyButton"));
    m_buy->setProperty("primary", true);
    m_buy->setCursor(Qt::PointingHandCursor);
    m_buy->setFocusPolicy(Qt::TabFocus);
    connect(m_buy, &QPushButton::clicked, this, [this] {
        if (m_pack)
            m_state.actions().purchase(m_pack);
    });
    // Both feet hold the same widgets, including both action buttons; bindAccount() later decides
    // which button shows.
    if (narrow) {
        auto* col = new QVBoxLayout(m_foot);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(8);
        col->addWidget(m_version);
        auto* priceRow = new QHBoxLayout;
        priceRow->setSpacing(8);
        priceRow->addWidget(m_price);
        priceRow->addWidget(m_memberTag);
        priceRow->addStretch(1);
        col->addLayout(priceRow);
        m_download->setText(QStringLiteral("下载资源"));
        m_download->setProperty("primary", true);
        col->addWidget(m_download);
        col->addWidget(m_buy);
    } else {
        auto* row = new QHBoxLayout(m_foot);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto* lines = new QVBoxLayout;
        lines->setSpacing(2);
        lines->addWidget(m_version);
        lines->addWidget(m_price);
        row->addLayout(lines, 1);
        row->addWidget(m_memberTag, 0, Qt::AlignVCenter);
        m_download->setFixedSize(40, 36);
        row->addWidget(m_download, 0, Qt::AlignVCenter);
        row->addWidget(m_buy, 0, Qt::AlignVCenter);
    }
    root->addWidget(m_foot);
}

PackCard::~PackCard() = default;

// Null is ignored and leaves the previous pack on show. Packs are compared by pointer, so a new
// object with equal contents is bound in full. The comparison has to come before the move, which
// overwrites m_pack.
void PackCard::bind(std::shared_ptr<Pack> pack)
{
    if (!pack)
        return;
    const bool samePack = pack == m_pack;
    m_pack = std::move(pack);
    if (!samePack || m_imageGeneration != m_state.imageGeneration)
        bindMedia();
    bindAccount();
}

void PackCard::bindMedia()
{
    const Pack& pack = *m_pack;
    const auto source = m_state.services.catalog.source(pack.source);
    const int generation = m_state.imageGeneration;
    // Recorded so that the next bind() of the same pack can skip this method. The initial -1
    // differs from a normal generation, but a first bind gets here anyway because the pack
    // changes.
    m_imageGeneration = generation;

    // A missing source or a colour of 0 falls back to the accent. The border takes the same colour
    // at 0.25 alpha.
    const QColor sourceColor = source && source->color ? QColor::fromRgba(source->color) : theme::accent;
    m_border = theme::withAlpha(sourceColor, 0.25);
    m_source->setText((source ? source->name : pack.source).toUpper());
    m_source->setColor(sourceColor);
    m_game->setText(pack.game);
    m_title->setText(pack.title);
    m_version->setText(QStringLiteral("v1.0 · %1").arg(pack.size));

    // The icon is replaced, not updated. Deleting a widget also removes it from its layout, and on
    // the first call the QPointer is null, which delete accepts.
    delete m_icon.data();
    m_icon = iconLabel(pack, source.get(), generation, m_iconSlot);
    m_iconSlot->layout()->addWidget(m_icon);

    // The cover function holds its own copies of the pack and source pointers, so it does not
    // depend on what the card is bound to when it runs.
    auto keep = m_pack;
    // The last argument joins id, game and colour with a null character in between, so that
    // neighbouring parts cannot run together: "ab" and "c" give another text than "a" and "bc".
    m_gallery->setValues(
        packGallery(pack),
        [keep, source, generation](QWidget* parent) { return centerCover(*keep, source.get(), generation, parent); },
        generation, [this] { openDetail(); },
        pack.id + QChar(0) + pack.game + QChar(0) + QString::number(sourceColor.rgba()));
    // m_border is drawn by paintEvent() and not by a child widget, so the card itself must
    // repaint.
    update();
}

void PackCard::bindAccount()
{
    const Services& svc = m_state.services;
    const Pack& pack = *m_pack;
    const bool member = svc.session.memberActive();
    const bool permitted = kestrel::permitted(svc.session, svc.catalog, pack);
    QString price;
    // The first match wins: membership comes before a free pack, a free pack before a permission,
    // and the amount shows when none applies. An active member therefore sees the member text on a
    // free pack too.
    if (member)
        price = QStringLiteral("钻石会员免费下载");
    else if (pack.free)
        price = QStringLiteral("免费预览");
    else if (permitted)
        price = QStringLiteral("已获下载权限");
    else
        price = QStringLiteral("¥") + moneyText(pack.price);
    m_price->setText(price);
    // Colour and buttons follow `permitted`, not the branch that chose the text, so exactly one of
    // download and buy is shown.
    m_price->setColor(permitted ? theme::accent : QColor(Qt::white));
    setShown(m_memberTag, !member);
    setShown(m_download, permitted);
    setShown(m_buy, !permitted);
    setShown(m_platforms, m_index && m_index->groupSize(m_pack.get()) > 1);
    // Must come last: the description is read back from the labels and the tag set above.
    describeForReaders();
}

void PackCard::describeForReaders()
{
    // What the card shows, in the order it shows it: names, then source, size and price.
    const Pack& pack = *m_pack;
    QStringList details{m_source->text(), m_version->text(), m_price->text()};
    // isVisibleTo() tells whether the tag would show if the card did, so the answer holds while
    // the card or its page is hidden; isVisible() would be false then.
    if (m_memberTag->isVisibleTo(this))
        details << m_memberTag->text();
    a11y::describe(this, pack.title.isEmpty() ? pack.game : pack.game + QStringLiteral(" · ") + pack.title,
                   details.join(QStringLiteral("，")));
}

// Independent of the bound pack, since each text counts with its full number of lines. The fixed
// parts make 16 + 10 + 72 + 10 + 14 = 122, so a head of 90 and a foot of 40 need 252. The width
// plays no part, which lets PackGrid reuse one result for all widths of the same structure.
int PackCard::requiredHeight(int width) const
{
    Q_UNUSED(width);
    const int texts =
        m_source->linesHeight(1) + 3 + m_game->linesHeight(1) + 3 + m_title->linesHeight(m_title->maxLines());
    const int head = qMax(kPackIconHeight, texts);
    const int foot = m_foot->layout()->minimumSize().height();
    return kPadding + head + kSpacing + kMediaMinHeight + kSpacing + foot + kPadding - 2;
}

QString PackCard::priceText() const
{
    return m_price->text();
}

QColor PackCard::priceColor() const
{
    return m_price->color();
}

QWidget* PackCard::actionButton() const
{
    return m_buy->isVisibleTo(this) ? m_buy : m_download;
}

void PackCard::openDetail()
{
    if (m_pack)
        m_state.actions().showPackDetail(m_pack);
}

void PackCard::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    // The Enter key of the number pad carries KeypadModifier, so that one is masked out; other
    // modifiers leave the key to the base class. Auto-repeat is excluded so that holding the key
    // opens the detail view once.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && !event->isAutoRepeat() &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        openDetail();
        return;
    }
    QFrame::keyPressEvent(event);
}

void PackCard::focusInEvent(QFocusEvent* event)
{
    QFrame::focusInEvent(event);
    // The focus ring is painted by hand, so gaining or losing focus has to ask for a repaint.
    update();
}

void PackCard::focusOutEvent(QFocusEvent* event)
{
    QFrame::focusOutEvent(event);
    update();
}

void PackCard::paintEvent(QPaintEvent*)
{
    // Only the corners and the outline are antialiased; the large inner
    // areas are plain fills, which keeps a full grid cheap to repaint.
    QPainter p(this);
    const int w = width(), h = height(), r = kRadius;
    // Three rectangles that leave out the corner squares: the middle at full height, then the side
    // strips between the corners.
    p.fillRect(QRect(r, 0, w - 2 * r, h), theme::surface);
    p.fillRect(QRect(0, r, r, h - 2 * r), theme::surface);
    p.fillRect(QRect(w - r, r, r, h - 2 * r), theme::surface);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::surface);
    const qreal d = 2 * r;
    // Angles count in sixteenths of a degree, counter-clockwise from three o'clock: a start of 90
    // * 16 and a span of 90 * 16 cover the top-left quarter.
    p.drawPie(QRectF(0, 0, d, d), 90 * 16, 90 * 16);
    p.drawPie(QRectF(w - d, 0, d, d), 0, 90 * 16);
    p.drawPie(QRectF(0, h - d, d, d), 180 * 16, 90 * 16);
    p.drawPie(QRectF(w - d, h - d, d, d), 270 * 16, 90 * 16);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(m_border, 1));
    // A pen is centred on its path, so the path moves in by half the pen width, 0.5 here and 1 for
    // the focus ring, to keep the line inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
    if (hasFocus()) {
        p.setPen(QPen(theme::accent, 2));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), r, r);
    }
}

void PackCard::mousePressEvent(QMouseEvent* event)
{
    // Pressing another button while the left one is held clears the flag and so cancels the click.
    // Accepting the event keeps it from going on to the parent.
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void PackCard::mouseReleaseEvent(QMouseEvent* event)
{
    // Counts as a click only if the press began on this card and the pointer is still over it, so
    // dragging off the card cancels.
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (click)
        openDetail();
}

}  // namespace kestrel
