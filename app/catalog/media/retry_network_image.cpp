/*
 * Loads one picture through ImageCache, paints it cover-cropped inside rounded corners, and
 * retries on a timer when a load fails. setValues() starts a load, onLoaded() either keeps the
 * picture or shows the error view and arms the timer, and onRetryTimer() starts the next attempt.
 * m_loadKey ties a result to the attempt that asked for it, so a callback from an older one is
 * dropped. m_image holds the decoded picture, while m_scaled is a per-size copy that paintEvent()
 * rebuilds once it has been cleared.
 */
#include "catalog/media/retry_network_image.h"
#include "widgets/image_cache.h"
#include "widgets/theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QTimer>
#include <cmath>

namespace kestrel {

namespace {

// m_attempt counts from 0, so attempts 0, 1 and 2 may run and a failure at 2 is final.
constexpr int kMaxRetries = 2;

// False for kFill (infinity), NaN and negative values; such a side is left to the layout.
bool finite(qreal v)
{
    return std::isfinite(v) && v >= 0;
}

// The centred part of `image` that covers a box of `box` proportions.
QRect coverSource(QSize image, QSizeF box)
{
    if (box.isEmpty() || image.isEmpty())
        return QRect(QPoint(0, 0), image);
    // The larger ratio makes the picture cover both sides. A 400x300 image in a 160x90 box gives
    // max(0.4, 0.3) = 0.4, so the source is 400x225 starting at (0, 37).
    const qreal scale = std::max(box.width() / image.width(), box.height() / image.height());
    const int w = std::min(image.width(), int(std::round(box.width() / scale)));
    const int h = std::min(image.height(), int(std::round(box.height() / scale)));
    return QRect((image.width() - w) / 2, (image.height() - h) / 2, w, h);
}

}  // namespace

RetryNetworkImage::RetryNetworkImage(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

RetryNetworkImage::~RetryNetworkImage()
{
    cancelTimer();
    cancelLoad();
}

QSize RetryNetworkImage::sizeHint() const
{
    return QSize(finite(m_size.width()) ? int(m_size.width()) : 160,
                 finite(m_size.height()) ? int(m_size.height()) : 90);
}

void RetryNetworkImage::setValues(const QString& url, ErrorViewFactory errorView, QSizeF size, int reloadToken)
{
    const bool first = !m_hasValues;
    const bool urlChanged = url != m_url;
    const bool tokenChanged = reloadToken != m_reloadToken;
    m_hasValues = true;
    m_url = url;
    m_errorFactory = std::move(errorView);
    m_reloadToken = reloadToken;
    if (size != m_size) {
        m_size = size;
        if (finite(size.width()) && finite(size.height()))
            setFixedSize(int(std::round(size.width())), int(std::round(size.height())));
        else {
            // An open side gets its full range back, which also lifts a fixed size set earlier;
            // (kFill, 90) pins just the height.
            setMinimumSize(finite(size.width()) ? int(size.width()) : 0,
                           finite(size.height()) ? int(size.height()) : 0);
            setMaximumSize(finite(size.width()) ? int(size.width()) : QWIDGETSIZE_MAX,
                           finite(size.height()) ? int(size.height()) : QWIDGETSIZE_MAX);
        }
        updateGeometry();
    }
    if (first) {
        startLoad();
        return;
    }
    if (urlChanged || (tokenChanged && m_failed)) {
        cancelTimer();
        m_attempt = 0;
        m_failed = false;
        ++m_loadKey;
        if (urlChanged) {
            m_image = QImage();
            m_scaled = QPixmap();
        }
        // The new values may bring a different error view.
        if (m_errorView)
            m_errorView->deleteLater();
        // Cleared before startLoad(), which may need an error view at once and would otherwise
        // reuse the one due for deletion.
        m_errorView = nullptr;
        startLoad();
        update();
    }
}

void RetryNetworkImage::setRadius(qreal radius)
{
    m_radius = radius;
    m_scaled = QPixmap();
    update();
}

QSize RetryNetworkImage::targetPixels() const
{
    const qreal dpr = devicePixelRatioF();
    QSizeF logical(finite(m_size.width()) ? m_size.width() : width(),
                   finite(m_size.height()) ? m_size.height() : height());
    if (logical.width() < 2 || logical.height() < 2)
        return QSize();  // not laid out yet: decode the picture at its own (bounded) size
    // 160x90 logical at a ratio of 1.5 asks for 240x135.
    return (logical * dpr).toSize();
}

void RetryNetworkImage::startLoad()
{
    cancelLoad();
    // A given-up address goes straight to the failed state, with no timer and no loadFailed()
    // signal.
    if (ImageCache::instance().gaveUp(m_url, m_reloadToken)) {
        // Every attempt for this address failed already under this token.
        m_attempt = kMaxRetries;
        m_failed = true;
        showErrorView(true);
        update();
        return;
    }
    const int key = m_loadKey;
    QPointer<RetryNetworkImage> self(this);
    m_ticket = ImageCache::instance().load(m_url, targetPixels(), this, [self, key](const QImage& image) {
        if (self)
            self->onLoaded(key, image);
    });
}

void RetryNetworkImage::cancelLoad()
{
    if (m_ticket)
        ImageCache::instance().cancel(std::exchange(m_ticket, 0));
}

void RetryNetworkImage::onLoaded(int key, const QImage& image)
{
    if (key != m_loadKey)
        return;  // an older load
    m_ticket = 0;
    if (!image.isNull()) {
        m_image = image;
        m_scaled = QPixmap();
        m_failed = false;
        showErrorView(false);
        update();
        emit loaded();
        return;
    }
    m_image = QImage();
    m_scaled = QPixmap();
    m_failed = true;
    showErrorView(true);
    update();
    // By default a failure at attempt 0 waits 1000 ms and one at attempt 1 waits 3000 ms. The size
    // test keeps at() in range when setRetryDelays() gave a shorter list, which then ends the
    // retries sooner.
    if (m_attempt >= kMaxRetries || m_attempt >= m_retryDelays.size()) {
        ImageCache::instance().giveUp(m_url, m_reloadToken);
    } else if (!m_retryTimer) {
        m_retryTimer = new QTimer(this);
        m_retryTimer->setSingleShot(true);
        connect(m_retryTimer, &QTimer::timeout, this, &RetryNetworkImage::onRetryTimer);
        m_retryTimer->start(m_retryDelays.at(m_attempt));
    }
    emit loadFailed();
}

// The error view stays up during the new attempt, until onLoaded() hides it on success.
void RetryNetworkImage::onRetryTimer()
{
    cancelTimer();
    ++m_attempt;
    m_failed = false;
    ++m_loadKey;
    startLoad();
}

void RetryNetworkImage::cancelTimer()
{
    if (m_retryTimer) {
        m_retryTimer->stop();
        // deleteLater() because onRetryTimer() gets here from this timer's own timeout signal. The
        // null pointer lets the next failure create a timer and makes retryPending() false.
        m_retryTimer->deleteLater();
        m_retryTimer = nullptr;
    }
}

void RetryNetworkImage::showErrorView(bool shown)
{
    if (!shown) {
        if (m_errorView)
            m_errorView->hide();
        return;
    }
    // Built on first need, then reused until setValues() drops it. setParent() covers a factory
    // that ignored its argument; changing the parent hides a widget, so show() has to follow.
    if (!m_errorView && m_errorFactory) {
        m_errorView = m_errorFactory(this);
        if (m_errorView)
            m_errorView->setParent(this);
    }
    if (m_errorView) {
        m_errorView->setGeometry(rect());
        m_errorView->show();
        m_errorView->raise();
    }
}

void RetryNetworkImage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_errorView)
        m_errorView->setGeometry(rect());
    m_scaled = QPixmap();
    // Grown past the decoded picture: decode the held bytes again, no download.
    if (!m_image.isNull()) {
        const QSize target = targetPixels();
        // Decodes again just when both sides are too small; if lookup() has nothing, the old
        // picture stays and is scaled up.
        if (target.isValid() && (m_image.width() < target.width() && m_image.height() < target.height()))
            if (std::optional<QImage> larger = ImageCache::instance().lookup(m_url, target))
                m_image = *larger;
    }
}

void RetryNetworkImage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    if (m_image.isNull()) {
        if (!m_errorView || !m_errorView->isVisible())
            p.fillPath(clip, theme::surface.lighter(130));  // still loading
        return;
    }
    const qreal dpr = devicePixelRatioF();
    // QPixmap::size() counts device pixels, so the cached copy is compared in those. Setting the
    // ratio afterwards makes it draw at the widget's logical size.
    const QSize device = (QSizeF(size()) * dpr).toSize();
    if (m_scaled.isNull() || m_scaled.size() != device) {
        // Crop and scale once per size so painting is a plain blit at device resolution.
        const QRect source = coverSource(m_image.size(), QSizeF(size()));
        QImage scaled = m_image.copy(source).scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        m_scaled = QPixmap::fromImage(scaled);
        m_scaled.setDevicePixelRatio(dpr);
    }
    p.setClipPath(clip);
    p.drawPixmap(0, 0, m_scaled);
}

}  // namespace kestrel
