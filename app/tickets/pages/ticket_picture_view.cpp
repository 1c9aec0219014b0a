/*
 * Decodes Base64 pictures on a small thread pool and shows them in a label, scaled down to fit.
 * Each load takes a number from a counter, hands the data to a worker and awaits its future. The
 * image is then shown only if the view still exists and no later load or failure has raised the
 * counter. The worker owns all it needs and does not touch the view.
 */
#include "tickets/pages/ticket_picture_view.h"
#include "tickets/ticket_picture.h"
#include "widgets/theme.h"

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QImageReader>
#include <QPointer>
#include <QPromise>
#include <QStyle>
#include <QThreadPool>
#include <memory>

namespace kestrel {

namespace {

// Pictures are decoded a few at a time, whatever a ticket holds.
QThreadPool& decoders()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(2);
        return p;
    }();
    return *pool;
}

// Runs on a pool thread. A null image when the data is not a picture or
// would need unreasonable memory.
QImage decode(const QByteArray& base64, QSize bound)
{
    const std::optional<QByteArray> bytes = decodeTicketPicture(base64);
    if (!bytes)
        return {};
    QBuffer buffer;
    buffer.setData(*bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(128);  // MiB
    const QSize size = reader.size();
    // The qint64 keeps the product from overflowing: 8000 x 5000 is exactly 40,000,000 and passes,
    // 8000 x 5001 is refused. An image of unknown size goes on to read(), where the allocation
    // limit still applies.
    if (size.isValid() && qint64(size.width()) * size.height() > 40'000'000)
        return {};
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // Only ever shrinks: 2000 x 1000 within 1040 x 640 becomes 1040 x 520, while an image that
    // fits keeps its size.
    if (image.width() > bound.width() || image.height() > bound.height())
        image = image.scaled(bound, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

}  // namespace

TicketPictureView::TicketPictureView(int maxWidth, int maxHeight, QWidget* parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("ticketPicture"));
    setText(QStringLiteral("图片加载中…"));
    theme::setTone(this, "small");
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Held in device pixels, so the picture stays sharp on dense screens: 520 x 320 at a ratio of
    // 2 gives 1040 x 640.
    m_bound = QSize(maxWidth, maxHeight) * devicePixelRatioF();
}

TicketPictureView::TicketPictureView(QString base64, int maxWidth, int maxHeight, QWidget* parent)
    : TicketPictureView(maxWidth, maxHeight, parent)
{
    setPicture(base64.toLatin1());
}

void TicketPictureView::setPicture(QByteArray base64)
{
    load(std::move(base64), m_bound);
}

void TicketPictureView::setFailed()
{
    // Makes a decode still under way stale, so that it cannot replace the failure text later.
    ++m_loads;
    showProblem(State::Failed, QStringLiteral("图片加载失败"));
}

QCoro::Task<void> TicketPictureView::load(QByteArray base64, QSize bound)
{
    QPointer<TicketPictureView> self(this);
    const int load = ++m_loads;
    auto promise = std::make_shared<QPromise<QImage>>();
    QFuture<QImage> future = promise->future();
    promise->start();
    decoders().start([promise, base64 = std::move(base64), bound] {
        promise->addResult(decode(base64, bound));
        promise->finish();
    });
    const QImage image = co_await future;
    if (self && self->m_loads == load)
        self->show(image);
}

void TicketPictureView::showProblem(State state, const QString& text)
{
    m_state = state;
    setPixmap(QPixmap());
    setText(text);
    theme::setTone(this, "error");
    style()->unpolish(this);
    style()->polish(this);
}

void TicketPictureView::show(const QImage& image)
{
    if (image.isNull()) {
        showProblem(State::Unreadable, QStringLiteral("图片无法读取"));
        return;
    }
    m_state = State::Shown;
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(devicePixelRatioF());
    // The text is cleared first, because setting a text makes QLabel drop its pixmap.
    setText(QString());
    setPixmap(pixmap);
    setFixedSize(pixmap.deviceIndependentSize().toSize());
    setAccessibleName(QStringLiteral("问题截图"));
}

}  // namespace kestrel
