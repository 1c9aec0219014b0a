/*
 * Turns a QrChoice into a picture, a link or a notice in a fixed square. A picture is kept in
 * m_image and painted by paintEvent(), while the link, the notice and the spinner are child
 * widgets in the layout. Image addresses go through ImageCache, whose answer ends in showImage()
 * or showNotice(); the other kinds are settled within the constructor. A load still under way is
 * cancelled by the destructor through m_ticket.
 */
#include "account/pages/qr_view.h"
#include "catalog/image_network_url.h"
#include "widgets/image_cache.h"
#include "widgets/spinner.h"
#include "widgets/theme.h"

#include <QBoxLayout>
#include <QBuffer>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <cmath>

namespace kestrel {

namespace {
// A QR code is a few hundred pixels; anything far larger is not one.
constexpr int kMaxQrPixels = 4096;

// Returns a null image on failure, which the constructor turns into a notice. The size is read
// before the pixels are decoded, so an oversized picture is refused without decoding it: 4096 ×
// 4096 passes, a side of 4097 does not.
QImage decodePng(const QString& base64)
{
    const std::optional<QByteArray> bytes = decodeQrPng(base64);
    if (!bytes)
        return {};
    QBuffer buffer;
    buffer.setData(*bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxQrPixels || size.height() > kMaxQrPixels)
        return {};
    return reader.read();
}
}  // namespace

QrView::QrView(const QrChoice& choice, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("qrCode"));
    setFixedSize(kSide, kSide);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(14, 14, 14, 14);
    switch (choice.kind) {
    case QrChoice::ImageUrl: load(choice.value); break;
    case QrChoice::Png: {
        const QImage image = decodePng(choice.value);
        if (image.isNull())
            showNotice(kQrInvalidText);
        else
            showImage(image);
        break;
    }
    case QrChoice::LinkText:
        m_link = new QPlainTextEdit(choice.value, this);
        m_link->setObjectName(QStringLiteral("payLink"));
        m_link->setReadOnly(true);
        m_link->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        m_link->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        m_link->setWordWrapMode(QTextOption::WrapAnywhere);
        m_link->setFrameShape(QFrame::NoFrame);
        m_link->setAccessibleName(QStringLiteral("支付链接"));
        box->addWidget(m_link);
        break;
    case QrChoice::Nothing: showNotice(kNoQrText); break;
    }
}

QrView::~QrView()
{
    if (m_ticket)
        ImageCache::instance().cancel(m_ticket);
}

QString QrView::notice() const
{
    // Uses isHidden() and not isVisible(): a notice set in the constructor must count before the
    // parent window is on screen, while isVisible() is still false.
    return m_notice && !m_notice->isHidden() ? m_notice->text() : QString();
}

QString QrView::linkText() const
{
    return m_link ? m_link->toPlainText() : QString();
}

void QrView::load(const QString& url)
{
    const std::optional<QString> usable = imageNetworkUrl(url);
    if (!usable) {
        showNotice(kQrLoadFailedText);
        return;
    }
    m_spinner = new Spinner(28, this);
    layout()->addWidget(m_spinner);
    layout()->setAlignment(m_spinner, Qt::AlignCenter);
    m_waiting = true;
    const QSize target = QSize(kSide, kSide) * devicePixelRatioF();
    // The answer comes only while this view lives.
    const quint64 ticket = ImageCache::instance().load(*usable, target, this, [this](const QImage& image) {
        m_ticket = 0;
        m_waiting = false;
        if (m_spinner)
            m_spinner->hide();
        if (image.isNull())
            showNotice(kQrLoadFailedText);
        else
            showImage(image);
    });
    // The callback may already have run inside the call above, and m_waiting is then false.
    // Storing the ticket after that would keep loading() true for good, since nothing would reset
    // it.
    if (m_waiting)
        m_ticket = ticket;
}

void QrView::showImage(const QImage& image)
{
    m_image = image;
    setAccessibleName(QStringLiteral("支付二维码"));
    update();
}

void QrView::showNotice(const QString& text)
{
    if (!m_notice) {
        m_notice = new QLabel(this);
        m_notice->setObjectName(QStringLiteral("qrNotice"));
        m_notice->setWordWrap(true);
        m_notice->setAlignment(Qt::AlignCenter);
        m_notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
        theme::setTone(m_notice, "muted");
        layout()->addWidget(m_notice);
    }
    m_notice->setText(text);
    m_notice->show();
}

void QrView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    // Half a pixel in on each side, so that the 1-wide outline, centred on the path, is not cut
    // off at the widget's edge.
    frame.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    if (m_image.isNull()) {
        p.fillPath(frame, theme::background);
        p.setPen(QPen(theme::line, 1));
        p.drawPath(frame);
        return;
    }
    // A code needs its light quiet zone to scan: drawn on white. Modules stay
    // sharp and even: whole-number enlargements, native size when it fits,
    // smooth reduction only for a picture larger than the view.
    p.fillPath(frame, Qt::white);
    const qreal dpr = devicePixelRatioF();
    const QSizeF source = QSizeF(m_image.size()) / dpr;
    const QRectF area = QRectF(rect()).adjusted(4, 4, -4, -4);
    // The area is 222 wide after the margins. At a device ratio of 1, a 100-pixel code gives 2.22,
    // floored to 2 and drawn 200 wide; a 300-pixel one gives 0.74 and is shrunk to 222. At a ratio
    // of 2 the 300 pixels count as 150, and scale 1 maps them one to one.
    qreal scale = std::min(area.width() / source.width(), area.height() / source.height());
    if (scale >= 1.0)
        scale = std::floor(scale);
    const QSizeF drawn = source * scale;
    const QRectF target(area.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn);
    p.setRenderHint(QPainter::SmoothPixmapTransform, scale < 1.0);
    p.drawImage(target.toAlignedRect(), m_image);
}

}  // namespace kestrel
