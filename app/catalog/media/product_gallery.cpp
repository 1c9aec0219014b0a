/*
 * Shows a product's images as a strip that can be dragged, scrolled and stepped, or a single
 * fallback view when fewer than two addresses are usable. ProductGallery::setValues() filters the
 * addresses and picks between Pager and FallbackHolder, which fill the same rectangle. Pager owns
 * the scroll position; drags, wheel and animation all go through its setPosition(), which lays out
 * the pages and reports a new nearest page through onIndex. The gallery mirrors that index and
 * updates arrows and badge from it, so the overlay never moves the strip by itself.
 */
#include "catalog/media/product_gallery.h"
#include "catalog/image_network_url.h"
#include "catalog/media/retry_network_image.h"
#include "widgets/accessibility.h"
#include "widgets/icons.h"
#include "widgets/visibility.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <cmath>

namespace kestrel {

namespace {

constexpr qreal kRadius = 16;
constexpr int kAnimationMs = 250;
constexpr int kButtonSize = 34;

// The strip of pages: lays the pages side by side at the scroll position
// (in pages), creates an image view only when its page comes near, and turns
// press–drag–release into a drag that snaps to the nearest page.
class Pager : public QWidget {
public:
    // Called from setPosition() when the nearest page changes, not for each movement.
    std::function<void(int)> onIndex;
    std::function<void()> onTap;

    explicit Pager(QWidget* parent) : QWidget(parent)
    {
        m_animation = new QVariantAnimation(this);
        m_animation->setDuration(kAnimationMs);
        m_animation->setEasingCurve(QEasingCurve::OutCubic);
        QObject::connect(m_animation, &QVariantAnimation::valueChanged, this,
                         [this](const QVariant& v) { setPosition(v.toDouble()); });
        m_wheelSnap = new QTimer(this);
        m_wheelSnap->setSingleShot(true);
        m_wheelSnap->setInterval(160);
        // Wheel input has no release event, so a pause of 160 ms after the last one counts as its
        // end and snaps the strip.
        QObject::connect(m_wheelSnap, &QTimer::timeout, this, [this] { animateTo(int(std::lround(m_position))); });
    }

    void setImages(const QStringList& urls, const RetryNetworkImage::ErrorViewFactory& fallback, int reloadToken)
    {
        // With an unchanged list the existing pages just take the new fallback and token. A
        // different list drops all of them, and layoutPages() creates the ones near the current
        // position.
        const bool same = urls == m_urls;
        m_fallback = fallback;
        m_reloadToken = reloadToken;
        if (!same) {
            for (auto& page : m_pages)
                if (page) {
                    // Deletion waits for the event loop, so the old page is hidden at once to keep
                    // it from showing meanwhile.
                    page->hide();
                    page->deleteLater();
                }
            m_urls = urls;
            // One null pointer for each address. m_pages and m_urls must keep the same length,
            // since layoutPages() uses one index for both.
            m_pages = QList<QPointer<RetryNetworkImage>>(urls.size());
        } else {
            for (int i = 0; i < m_pages.size(); ++i)
                if (m_pages[i])
                    m_pages[i]->setValues(m_urls[i], m_fallback,
                                          QSizeF(RetryNetworkImage::kFill, RetryNetworkImage::kFill), m_reloadToken);
        }
        layoutPages();
    }

    int count() const { return int(m_urls.size()); }
    int index() const { return m_index; }
    qreal position() const { return m_position; }
    RetryNetworkImage* page(int i) const { return i >= 0 && i < m_pages.size() ? m_pages[i].data() : nullptr; }

    // Does not clamp: callers pass a page that exists, or 0.
    void jumpTo(int page)
    {
        m_animation->stop();
        setPosition(page);
    }

    // Moves by whole pages from where the strip is heading.
    void step(int delta)
    {
        // Two quick clicks on "next" from page 0: the first heads for 1 and the second counts on
        // from there to 2, even if the strip is still nearest to page 0.
        const int from = m_animation->state() == QAbstractAnimation::Running ? m_target : m_index;
        animateTo(from + delta);
    }

    void animateTo(int page)
    {
        // Steps past either end stay on the last valid page; an empty strip gives 0.
        page = std::clamp(page, 0, std::max(0, count() - 1));
        m_target = page;
        m_animation->stop();
        // Already there, so no animation runs; the position is still set, to remove a tiny
        // remainder.
        if (std::abs(m_position - page) < 1e-6) {
            setPosition(page);
            return;
        }
        m_animation->setStartValue(m_position);
        m_animation->setEndValue(double(page));
        m_animation->start();
    }

protected:
    void resizeEvent(QResizeEvent*) override { layoutPages(); }

    void mousePressEvent(QMouseEvent* event) override
    {
        // Other buttons are passed on to the parent widget.
        if (event->button() != Qt::LeftButton) {
            event->ignore();
            return;
        }
        m_pressed = true;
        m_dragging = false;
        m_pressX = event->position().x();
        // Drags are measured from the position at the press, not from the previous move, so
        // rounding does not add up. Stopping the animation keeps it from pulling against the
        // pointer.
        m_pressPosition = m_position;
        m_animation->stop();
        event->accept();
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!m_pressed)
            return;
        const qreal dx = event->position().x() - m_pressX;
        // Small jitter below the platform's drag distance stays a tap. Once crossed, the gesture
        // remains a drag even if the pointer returns to its start.
        if (!m_dragging && std::abs(dx) >= QApplication::startDragDistance())
            m_dragging = true;
        // Dragging 100 px to the left on a 400 px strip moves page 1.0 to 1.25; the ends do not
        // give way.
        if (m_dragging && width() > 0)
            setPosition(std::clamp(m_pressPosition - dx / width(), 0.0, double(std::max(0, count() - 1))));
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (!m_pressed || event->button() != Qt::LeftButton)
            return;
        m_pressed = false;
        // A drag snaps to the nearest page, 1.25 back to 1 and 1.5 on to 2, and never counts as a
        // tap. A tap must also end inside the strip.
        if (m_dragging) {
            m_dragging = false;
            animateTo(int(std::lround(m_position)));
        } else if (onTap && rect().contains(event->position().toPoint())) {
            onTap();
        }
    }

    void wheelEvent(QWheelEvent* event) override
    {
        // Trackpads scroll sideways; a vertical wheel keeps scrolling the page.
        const QPoint pixels = event->pixelDelta();
        const QPoint angle = event->angleDelta();
        // Without pixel data, a wheel notch of 120 angle units counts as 40 px.
        const qreal dx = !pixels.isNull() ? pixels.x() : angle.x() / 120.0 * 40.0;
        const qreal dy = !pixels.isNull() ? pixels.y() : angle.y();
        // Ignoring the event lets an enclosing scroll area take it.
        if (std::abs(dx) <= std::abs(dy) || width() <= 0 || count() < 2) {
            event->ignore();
            return;
        }
        m_animation->stop();
        setPosition(std::clamp(m_position - dx / width(), 0.0, double(count() - 1)));
        // Each event restarts the timer, so the snap waits for the end of the gesture.
        m_wheelSnap->start();
        event->accept();
    }

private:
    void setPosition(qreal position)
    {
        // Pages are laid out before onIndex runs, so the listener finds the strip already in its
        // new place.
        m_position = position;
        layoutPages();
        const int index = std::clamp(int(std::lround(position)), 0, std::max(0, count() - 1));
        if (index != m_index) {
            m_index = index;
            if (onIndex)
                onIndex(index);
        }
    }

    void layoutPages()
    {
        const int w = width();
        const int h = height();
        // Covers the pages in view and one more on each side: at 2.0 pages 1 to 3, at 2.4 pages 1
        // to 4. The neighbours can load before they are reached. Pages stay alive once created,
        // until the address list changes.
        const int first = std::max(0, int(std::floor(m_position)) - 1);
        const int last = std::min(count() - 1, int(std::ceil(m_position)) + 1);
        for (int i = first; i <= last; ++i) {
            if (m_pages[i])
                continue;
            auto* page = new RetryNetworkImage(this);
            page->setRadius(kRadius);
            page->setGeometry(0, 0, w, h);
            page->setValues(m_urls[i], m_fallback, QSizeF(RetryNetworkImage::kFill, RetryNetworkImage::kFill),
                            m_reloadToken);
            m_pages[i] = page;
        }
        for (int i = 0; i < m_pages.size(); ++i) {
            RetryNetworkImage* page = m_pages[i];
            if (!page)
                continue;
            // With a width of 400 and position 1.25, page 1 sits at -100 and page 2 at 300, both
            // partly visible, while page 0 at -500 is hidden.
            const int x = int(std::lround((i - m_position) * w));
            page->setGeometry(x, 0, w, h);
            setShown(page, x > -w && x < w);
        }
    }

    QStringList m_urls;
    // A null entry is a page that has not been created yet.
    QList<QPointer<RetryNetworkImage>> m_pages;
    RetryNetworkImage::ErrorViewFactory m_fallback;
    int m_reloadToken = 0;
    qreal m_position = 0;
    int m_index = 0;
    int m_target = 0;
    QVariantAnimation* m_animation;
    QTimer* m_wheelSnap;
    bool m_pressed = false;
    bool m_dragging = false;
    qreal m_pressX = 0;
    qreal m_pressPosition = 0;
};

// Takes taps on the fallback view.
class FallbackHolder : public QWidget {
public:
    std::function<void()> onTap;
    using QWidget::QWidget;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        // Qt sends the release to the widget that accepted the press, so the press must be
        // accepted here for the tap to arrive.
        if (onTap && event->button() == Qt::LeftButton)
            event->accept();
        else
            event->ignore();
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (onTap && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            onTap();
        else
            event->ignore();
    }
    void resizeEvent(QResizeEvent*) override
    {
        // There is no layout, so the fallback view is fitted by hand on each resize.
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            child->setGeometry(rect());
    }
};

QToolButton* arrowButton(const QString& icon, const QString& tooltip, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    a11y::nameIconButton(button, tooltip);
    button->setIcon(icons::icon(icon, Qt::white, 24));
    button->setIconSize(QSize(24, 24));
    button->setFixedSize(kButtonSize, kButtonSize);
    button->setCursor(Qt::PointingHandCursor);
    button->setProperty("galleryArrow", QStringLiteral("large"));
    return button;
}

}  // namespace

struct ProductGallery::Private {
    QStringList usable;
    FallbackFactory fallback;
    // Two fallback functions cannot be compared, so the caller passes a key that changes when the
    // fallback would look different.
    QString fallbackKey;
    int reloadToken = 0;
    std::function<void()> onTap;
    bool hasValues = false;
    int index = 0;

    FallbackHolder* holder = nullptr;
    // Watched, because the view comes from the caller's factory and could be deleted elsewhere.
    QPointer<QWidget> fallbackView;
    Pager* pager = nullptr;
    QToolButton* previous = nullptr;
    QToolButton* next = nullptr;
    QLabel* badge = nullptr;
    int buttonSize = kButtonSize;
};

ProductGallery::ProductGallery(QWidget* parent) : QWidget(parent), d(std::make_unique<Private>())
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    d->holder = new FallbackHolder(this);
    d->pager = new Pager(this);
    d->pager->hide();
    d->previous = arrowButton(QStringLiteral("chevron_left"), QStringLiteral("上一张图片"), this);
    d->next = arrowButton(QStringLiteral("chevron_right"), QStringLiteral("下一张图片"), this);
    d->badge = new QLabel(this);
    d->badge->setObjectName(QStringLiteral("galleryBadge"));
    // Presses on the badge go through to the pager, so drags and taps work there too.
    d->badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont f = d->badge->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 0.85);
    d->badge->setFont(f);
    connect(d->previous, &QToolButton::clicked, this, [this] { d->pager->step(-1); });
    connect(d->next, &QToolButton::clicked, this, [this] { d->pager->step(1); });
    d->pager->onIndex = [this](int index) {
        d->index = index;
        updateOverlay();
    };
    d->pager->onTap = [this] {
        if (d->onTap)
            d->onTap();
    };
    d->holder->onTap = [this] {
        if (d->onTap)
            d->onTap();
    };
    updateOverlay();
}

// Defined here, where Private is a complete type, as deleting it requires.
ProductGallery::~ProductGallery() = default;

QSize ProductGallery::sizeHint() const
{
    return QSize(420, 236);
}

int ProductGallery::index() const
{
    return d->index;
}

int ProductGallery::count() const
{
    return int(d->usable.size());
}

void ProductGallery::setValues(const QStringList& images, FallbackFactory fallback, int reloadToken,
                               std::function<void()> onTap, const QString& fallbackKey)
{
    QStringList usable;
    for (const QString& raw : images)
        if (std::optional<QString> url = imageNetworkUrl(raw))
            usable << *url;
    // Compared before the members below are overwritten. The fallback and tap functions take no
    // part, since they cannot be compared.
    const bool changed =
        !d->hasValues || usable != d->usable || reloadToken != d->reloadToken || fallbackKey != d->fallbackKey;
    d->hasValues = true;
    d->fallbackKey = fallbackKey;
    d->usable = usable;
    d->fallback = std::move(fallback);
    d->reloadToken = reloadToken;
    d->onTap = std::move(onTap);

    // A single usable image also goes to the fallback view; the pager then gets an empty list,
    // which drops its earlier pages.
    const bool paged = usable.size() >= 2;
    if (paged) {
        d->pager->setImages(usable, d->fallback, reloadToken);
    } else {
        d->pager->setImages({}, d->fallback, reloadToken);
    }
    // Without paging and with unchanged values the current view stays, so a plain refresh does not
    // rebuild it.
    if (paged || changed || !d->fallbackView) {
        // A new fallback on new values, so a refresh gives a failed cover a fresh start.
        if (d->fallbackView) {
            d->fallbackView->hide();
            d->fallbackView->deleteLater();  // may be inside its own event
            d->fallbackView = nullptr;
        }
        if (!paged && d->fallback) {
            d->fallbackView = d->fallback(d->holder);
            if (d->fallbackView) {
                // The factory may return null or a widget without this parent. A child added to a
                // visible parent stays hidden until show() is called.
                d->fallbackView->setParent(d->holder);
                d->fallbackView->setGeometry(d->holder->rect());
                d->fallbackView->show();
            }
        }
    }
    setShown(d->holder, !paged);
    setShown(d->pager, paged);

    // An index that still exists is kept: going from five images to three stays on index 1, but
    // index 3 returns to 0.
    if (d->index >= usable.size()) {
        d->index = 0;
        // After this frame, show the first page again.
        QPointer<Pager> pager(d->pager);
        // The gallery as context cancels the call if it is destroyed first, and the guard covers
        // the pager itself.
        QTimer::singleShot(0, this, [pager] {
            if (pager)
                pager->jumpTo(0);
        });
        d->pager->jumpTo(0);
    }
    updateOverlay();
}

void ProductGallery::goTo(int index, bool animated)
{
    // animateTo() clamps by itself and jumpTo() does not, hence the clamp in the second branch.
    if (animated)
        d->pager->animateTo(index);
    else
        d->pager->jumpTo(std::clamp(index, 0, std::max(0, count() - 1)));
}

void ProductGallery::updateOverlay()
{
    const int n = count();
    const bool paged = n >= 2;
    setShown(d->previous, paged);
    setShown(d->next, paged);
    setShown(d->badge, paged);
    // With no images, n - 1 is -1 and both arrows are disabled.
    d->previous->setEnabled(d->index > 0);
    d->next->setEnabled(d->index < n - 1);
    if (paged) {  // measuring the badge's text costs a font load, so only when it shows
        d->badge->setText(QStringLiteral("%1 / %2").arg(d->index + 1).arg(n));
        d->badge->adjustSize();
    }
    // Comes after adjustSize(), because the badge is aligned to the right by its new width.
    placeOverlay();
}

void ProductGallery::placeOverlay()
{
    const QRect r = rect();
    d->holder->setGeometry(r);
    d->pager->setGeometry(r);
    // Small galleries (a narrow card) get smaller buttons closer to the edges.
    const bool small = r.width() < 260 || r.height() < 130;
    const int size = small ? 24 : kButtonSize;
    const int margin = small ? 5 : 10;
    // Restyling is limited to a change between the two sizes, since this runs on every resize and
    // every page change.
    if (size != d->buttonSize) {
        d->buttonSize = size;
        for (QToolButton* b : {d->previous, d->next}) {
            b->setFixedSize(size, size);
            // Two thirds of the button: 24 gives a 16 px icon, 34 gives 22.
            b->setIconSize(QSize(size * 2 / 3, size * 2 / 3));
            b->setProperty("galleryArrow", small ? QStringLiteral("small") : QStringLiteral("large"));
            // Style sheet rules that depend on a property are not applied again when it changes;
            // unpolish and polish force that.
            b->style()->unpolish(b);
            b->style()->polish(b);
        }
    }
    const int y = (r.height() - size) / 2;
    d->previous->move(margin, y);
    d->next->move(r.width() - size - margin, y);
    d->badge->move(r.width() - d->badge->width() - margin - 2, r.height() - d->badge->height() - margin - 2);
    // Arrows and badge are siblings of the holder and pager and cover the same area, so they are
    // raised to stay visible and clickable.
    d->previous->raise();
    d->next->raise();
    d->badge->raise();
}

void ProductGallery::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeOverlay();
}

}  // namespace kestrel
