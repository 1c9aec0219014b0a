/*
 * Turns a picture file into Base64 and Base64 back into bytes. The file is read and encoded on a
 * pool thread, which reports its outcome as a value; the awaiting coroutine turns that into a
 * result or an exception. Both decoders share one strict path.
 */
#include "tickets/ticket_picture.h"
#include "model/errors.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <memory>

namespace kestrel {

namespace {

// Starts out as Failed, so an early return for a file error only has to fill in the text.
struct PictureRead {
    enum class Outcome { Read, TooLarge, Failed } outcome = Outcome::Failed;
    QByteArray base64;
    QString error;
};

// Runs on a pool thread: nothing here touches a service or a widget.
PictureRead readAndEncode(const QString& path)
{
    PictureRead result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = file.errorString();
        return result;
    }
    // Tested before reading, so an oversized file is not loaded. The limit itself is allowed:
    // 4194304 bytes pass, 4194305 do not.
    if (file.size() > kMaxTicketPictureBytes) {
        result.outcome = PictureRead::Outcome::TooLarge;
        return result;
    }
    // One byte past the limit tells a file that grew since it was measured.
    const QByteArray bytes = file.read(kMaxTicketPictureBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        result.error = file.errorString();
        return result;
    }
    if (bytes.size() > kMaxTicketPictureBytes) {
        result.outcome = PictureRead::Outcome::TooLarge;
        return result;
    }
    result.base64 = bytes.toBase64();
    result.outcome = PictureRead::Outcome::Read;
    return result;
}

}  // namespace

QCoro::Task<QByteArray> readTicketPicture(QString path)
{
    // QPromise can be moved but not copied; the shared pointer keeps the lambda copyable and the
    // promise alive until the job has finished.
    auto promise = std::make_shared<QPromise<PictureRead>>();
    QFuture<PictureRead> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, path] {
        promise->addResult(readAndEncode(path));
        promise->finish();
    });
    const PictureRead read = co_await future;
    switch (read.outcome) {
    case PictureRead::Outcome::Read: co_return read.base64;
    case PictureRead::Outcome::TooLarge: throw StateError(QStringLiteral("图片不能超过 4 MB。"));
    case PictureRead::Outcome::Failed: break;
    }
    throw FormatError(read.error);
}

std::optional<QByteArray> decodeTicketPicture(const QByteArray& base64)
{
    // Without the abort flag Qt would skip invalid characters and still return bytes. Valid input
    // that decodes to nothing is refused as well.
    auto decoded =
        QByteArray::fromBase64Encoding(base64, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    return decoded.decoded;
}

std::optional<QByteArray> decodeTicketPicture(const QString& base64)
{
    // Base64 is plain ASCII, so the conversion leaves valid text unchanged.
    return decodeTicketPicture(base64.toLatin1());
}

}  // namespace kestrel
