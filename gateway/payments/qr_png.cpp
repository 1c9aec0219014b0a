/*
 * Encodes text as a QR symbol with libqrencode, paints it into a greyscale image and returns the
 * image as PNG bytes.
 */
#include "qr_png.h"

#include <QBuffer>
#include <QImage>
#include <qrencode.h>

#include <memory>

namespace kestrel::gw {

QByteArray qrCodePng(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // Version 0 lets the library pick the symbol size, and the unique_ptr frees the symbol on each
    // return path.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    if (!code)
        return {};
    constexpr int kScale = 6;
    constexpr int kQuiet = 4;
    const int modules = code->width;
    // The quiet zone is added on both sides: 21 modules give (21 + 8) * 6 = 174 pixels.
    const int side = (modules + 2 * kQuiet) * kScale;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            // Only the lowest bit of a module byte tells dark from light.
            if (!(code->data[y * modules + x] & 1))
                continue;
            for (int dy = 0; dy < kScale; ++dy) {
                uchar* line = image.scanLine((y + kQuiet) * kScale + dy);
                for (int dx = 0; dx < kScale; ++dx)
                    line[(x + kQuiet) * kScale + dx] = 0;
            }
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

}  // namespace kestrel::gw
