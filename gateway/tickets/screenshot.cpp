/*
 * Vets a Base64 picture in steps, each of which must pass before the next runs: text length,
 * Base64 decoding, decoded size, PNG chunk lengths, then a trial decode. A refusal is thrown as an
 * HttpFailure, and the decoded image is dropped, since the caller gets just the byte count. The
 * trial decode goes through one process-wide semaphore, so calls on different threads share its
 * two places.
 */
#include "screenshot.h"

#include "../http_util.h"

#include <QBuffer>
#include <QImageReader>

#include <chrono>
#include <semaphore>

namespace kestrel::gw {

namespace {

// Decoding takes memory in proportion to the pixels: a few at a time only.
std::counting_semaphore<2> decoding(2);

}  // namespace

bool pngChunksFit(const QByteArray& bytes)
{
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    if (!bytes.startsWith(signature))
        return true;
    const auto byteAt = [&](qsizetype i) { return quint32(uchar(bytes[i])); };
    qsizetype at = signature.size();
    while (bytes.size() - at >= 12) {  // length, type, CRC
        const quint32 length = byteAt(at) << 24 | byteAt(at + 1) << 16 | byteAt(at + 2) << 8 | byteAt(at + 3);
        if (length > quint64(bytes.size() - at - 12))
            return false;
        if (bytes.mid(at + 4, 4) == "IEND")
            return true;
        at += 12 + qsizetype(length);
    }
    return true;  // cut short: the decoder refuses it without a large allocation
}

qsizetype checkScreenshot(const std::string& base64)
{
    // 4 MiB is 4194304 bytes, so this allows 5592408 characters. Those can decode to 4194306
    // bytes, hence the second check after decoding.
    if (base64.size() > size_t((kMaxScreenshotBytes + 2) / 3 * 4))
        throw HttpFailure(413, "图片不能超过 4 MB。");
    const auto decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromStdString(base64), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        throw HttpFailure(400, "截图不是有效的 Base64 数据。");
    if (decoded.decoded.size() > kMaxScreenshotBytes)
        throw HttpFailure(413, "图片不能超过 4 MB。");
    if (!pngChunksFit(decoded.decoded))
        throw HttpFailure(400, "截图不是可以读取的图片。");

    if (!decoding.try_acquire_for(std::chrono::seconds(5)))
        throw HttpFailure(503, "服务器繁忙，请稍后再试。", {{"Retry-After", "2"}});
    QBuffer buffer;
    buffer.setData(decoded.decoded);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(128);  // MiB: about 32 megapixels
    const QSize size = reader.size();
    // The size is tested before read(), the step that allocates the pixels; qint64 keeps the
    // product from overflowing int.
    const bool ok = reader.canRead() && size.isValid() && qint64(size.width()) * size.height() <= 32'000'000 &&
                    !reader.read().isNull();
    decoding.release();
    if (!ok)
        throw HttpFailure(400, "截图不是可以读取的图片。");
    return decoded.decoded.size();
}

}  // namespace kestrel::gw
