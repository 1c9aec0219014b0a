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
QImage decode(const QString& base64, QSize bound)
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
    if (size.isValid() && qint64(size.width()) * size.height() > 40'000'000)
        return {};
    QImage image = reader.read();
    if (image.isNull())
        return {};
    if (image.width() > bound.width() || image.height() > bound.height())
        image = image.scaled(bound, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

}  // namespace

TicketPictureView::TicketPictureView(QString base64, int maxWidth, int maxHeight, QWidget* parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("ticketPicture"));
    setText(QStringLiteral("图片加载中…"));
    theme::setTone(this, "small");
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    const qreal dpr = devicePixelRatioF();
    load(std::move(base64), QSize(maxWidth, maxHeight) * dpr);
}

QCoro::Task<void> TicketPictureView::load(QString base64, QSize bound)
{
    QPointer<TicketPictureView> self(this);
    auto promise = std::make_shared<QPromise<QImage>>();
    QFuture<QImage> future = promise->future();
    promise->start();
    decoders().start([promise, base64 = std::move(base64), bound] {
        promise->addResult(decode(base64, bound));
        promise->finish();
    });
    const QImage image = co_await future;
    if (self)
        self->show(image);
}

void TicketPictureView::show(const QImage& image)
{
    if (image.isNull()) {
        m_state = State::Unreadable;
        setText(QStringLiteral("图片无法读取"));
        theme::setTone(this, "error");
        style()->unpolish(this);
        style()->polish(this);
        return;
    }
    m_state = State::Shown;
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(devicePixelRatioF());
    setText(QString());
    setPixmap(pixmap);
    setFixedSize(pixmap.deviceIndependentSize().toSize());
    setAccessibleName(QStringLiteral("问题截图"));
}

}  // namespace kestrel
