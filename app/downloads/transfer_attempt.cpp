/*
 * Makes one attempt to fetch a file over HTTP, continuing a partial file where it ended and
 * renaming it into place once its length and digest hold. The attempt waits for the status, checks
 * the answer before touching the disk, then reads, writes and hashes piece by piece until the
 * reply ends. The running hash belongs to the caller and counts the bytes it covers, so a later
 * attempt can continue it or see that it must be rebuilt. Failures are thrown, and ensureRunning
 * is asked again after suspending, because the job may be cancelled or the queue destroyed
 * meanwhile.
 */
#include "downloads/transfer_attempt.h"
#include "model/errors.h"
#include "downloads/download_queue.h"
#include "core/gateway_client.h"
#include "downloads/download_hooks.h"
#include "downloads/job.h"
#include "downloads/waker.h"

#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimer>

namespace kestrel {

namespace {

const QByteArray kUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                              "Chrome/140.0.0.0 Safari/537.36";

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const
    {
        // An answer that already failed (an error status) is closed, not aborted twice.
        if (reply->isRunning()) {
            if (reply->error() == QNetworkReply::NoError)
                reply->abort();
            else
                reply->close();
        }
        // Qt allows this even while one of the reply's own signals is still being delivered, where
        // a direct delete would not be.
        reply->deleteLater();
    }
};

QString rangeText()
{
    return QStringLiteral("服务器返回的续传范围不正确，已停止写入以防止文件损坏。");
}

// `promised` takes precedence over the manifest's size; -1 is shown when neither is known.
StateError incomplete(const TransferFile& file, qint64 length, std::optional<qint64> promised = std::nullopt)
{
    return StateError(QStringLiteral("下载文件不完整：%1，预计 %2 字节，实际 %3 字节。")
                          .arg(file.name())
                          .arg(promised.value_or(file.expected.value_or(-1)))
                          .arg(length));
}

// The content range of a 206 answer, checked before a byte is written. A
// header given twice is refused even when both copies agree.
ContentRange checkContentRange(const QNetworkReply& reply, qint64 offset, const std::optional<qint64>& expected)
{
    int copies = 0;
    QByteArray value;
    for (const auto& [name, headerValue] : reply.rawHeaderPairs()) {
        if (name.compare("content-range", Qt::CaseInsensitive) == 0) {
            ++copies;
            value = headerValue;
        }
    }
    const std::optional<ContentRange> range = copies == 1 ? parseContentRange(value) : std::nullopt;
    // With offset 1000 and an expected size of 5000, "bytes 1000-4999/5000" passes. A start of 0
    // would put bytes in the wrong place, and an end of 5000 lies past the last byte. A range that
    // ends early is allowed here; the length check after the transfer catches it.
    if (!range || range->first != offset || range->last < range->first || range->last >= range->total ||
        (expected && range->total != *expected))
        throw StateError(rangeText());
    return *range;
}

// Hashes the partial file's first `length` bytes, letting the event loop run between pieces.
QCoro::Task<void> hashPrefix(QPointer<DownloadQueue> queue, std::shared_ptr<Job> job, const QString& path,
                             qint64 length, StreamHash& streamHash, qint64 chunkBytes, int sliceMs)
{
    // A digest cannot be moved to another offset, so the prefix is read again from its first byte.
    streamHash.hash.reset();
    streamHash.bytes = 0;
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        throw FormatError(QStringLiteral("无法读取文件 %1：%2").arg(path, in.errorString()));
    QDeadlineTimer slice(sliceMs);
    while (streamHash.bytes < length) {
        const QByteArray piece = in.read(std::min(chunkBytes, length - streamHash.bytes));
        // Nothing read before `length` is reached means a read error or a file shorter than
        // assumed; without this the loop would never end.
        if (piece.isEmpty())
            throw FormatError(QStringLiteral("无法读取文件 %1：%2").arg(path, in.errorString()));
        streamHash.hash.addData(piece);
        streamHash.bytes += piece.size();
        if (slice.hasExpired()) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            ensureRunning(queue, *job);
            slice.setRemainingTime(sliceMs);
        }
    }
}

// Checks the digest, then puts the complete partial file in the target's place.
void finish(Job& job, const TransferFile& file, StreamHash& streamHash, qint64 length)
{
    // The byte count is compared first: a hash that covers only part of the file says nothing
    // about the whole. toHex gives lower case, so the manifest's digest must be in lower case too.
    if (file.sha256 && (streamHash.bytes != length || streamHash.hash.result().toHex() != *file.sha256)) {
        // Resuming would only build on the bad bytes, so the partial goes and the hash starts
        // over.
        QFile::remove(file.partial);
        streamHash.hash.reset();
        streamHash.bytes = 0;
        throw StateError(QStringLiteral("下载文件校验失败：%1，SHA-256 与清单不一致。").arg(file.name()));
    }
    // QFile::rename does not replace an existing file. The link test also catches a link whose
    // target is missing.
    if (QFileInfo::exists(file.target) || QFileInfo(file.target).isSymLink())
        QFile::remove(file.target);
    if (!QFile::rename(file.partial, file.target))
        throw FormatError(QStringLiteral("无法将 %1 重命名为 %2。").arg(file.partial, file.target));
    // Taken off the cleanup list only after the rename has succeeded; until then both paths stay
    // on it.
    job.removeCleanupPath(file.partial);
    job.removeCleanupPath(file.target);
}

}  // namespace

QString TransferFile::name() const
{
    // Both separators count, whichever comes last. Without any, the index is -1 and the whole
    // string is the name.
    const qsizetype slash = std::max(target.lastIndexOf(u'\\'), target.lastIndexOf(u'/'));
    return target.mid(slash + 1);
}

std::optional<ContentRange> parseContentRange(const QByteArray& value)
{
    static const QRegularExpression pattern(QStringLiteral("^bytes (\\d+)-(\\d+)/(\\d+)$"));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(value));
    if (!match.hasMatch())
        return std::nullopt;
    bool ok[3] = {false, false, false};
    ContentRange range{match.captured(1).toLongLong(&ok[0]), match.captured(2).toLongLong(&ok[1]),
                       match.captured(3).toLongLong(&ok[2])};
    if (!ok[0] || !ok[1] || !ok[2])
        return std::nullopt;  // digits beyond 64 bits
    return range;
}

QUrl checkedFileAddress(const QString& address)
{
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Relative addresses, those without a host and schemes other than http and https are refused
    // before any request. The message quotes at most 300 characters.
    if (!url.isValid() || url.isRelative() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        throw StateError(QStringLiteral("下载地址无效：%1").arg(address.left(300)));
    return url;
}

void ensureRunning(const QPointer<DownloadQueue>& queue, const Job& job)
{
    // A destroyed queue ends the attempt the same way as a cancelled job, as a cancellation and
    // not as a failure.
    if (!queue || job.cancelled)
        throw DownloadCancelled();
}

// `file` and `streamHash` are references and must outlive the coroutine. `offset` is the size of
// the partial file on disk, since new data is appended there.
QCoro::Task<void> runTransferAttempt(QPointer<DownloadQueue> queue, GatewayClient& client, std::shared_ptr<Job> job,
                                     const TransferFile& file, QUrl address, qint64 offset, StreamHash& streamHash)
{
    // The queue must still exist at this point. The hooks are held in a local, so later steps need
    // not ask the queue for them.
    const DownloadHooks hooks = queue->downloadHooks();

    // A partial file that already holds the whole file needs no request.
    if (file.expected && offset > 0 && offset == *file.expected) {
        // The hash is rebuilt only when it does not already cover the whole partial file, as it
        // may after an earlier attempt.
        if (file.sha256 && streamHash.bytes != offset) {
            co_await hashPrefix(queue, job, file.partial, offset, streamHash, hooks.chunkBytes, hooks.sliceMs);
            ensureRunning(queue, *job);
        }
        finish(*job, file, streamHash, offset);
        co_return;
    }

    QNetworkRequest request(address);
    request.setRawHeader("user-agent", kUserAgent);
    // Byte ranges count bytes of the file itself, never of a compressed body.
    request.setRawHeader("accept-encoding", "identity");
    // Open-ended: with 1000 bytes on disk this asks for "bytes=1000-", everything from the 1001st
    // byte on.
    if (offset > 0)
        request.setRawHeader("range", "bytes=" + QByteArray::number(offset) + "-");

    // Declared first, so the waker and timer below are gone before the reply is aborted.
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply;
    Waker waker;
    bool stalled = false;
    QTimer stall;
    stall.setSingleShot(true);
    stall.setInterval(hooks.stallTimeoutMs);

    reply.reset(client.manager().get(request));
    QNetworkReply* r = reply.get();
    // Bounds what Qt reads ahead. Without a limit, a paused job would go on filling memory.
    r->setReadBufferSize(hooks.readBufferBytes);
    // All three signals wake the same waiter, which then looks at the reply's state and need not
    // know which one came.
    QObject::connect(r, &QNetworkReply::metaDataChanged, &waker, &Waker::wake);
    QObject::connect(r, &QNetworkReply::readyRead, &waker, &Waker::wake);
    QObject::connect(r, &QNetworkReply::finished, &waker, &Waker::wake);
    QObject::connect(&job->events(), &JobEvents::cancelRequested, r, &QNetworkReply::abort);
    QObject::connect(&stall, &QTimer::timeout, r, [r, &stalled] {
        stalled = true;
        r->abort();
    });
    // Started before the first answer, so a connection that never responds runs into the timeout
    // as well.
    stall.start();

    const auto failEnded = [&]() {
        // The order matters: cancelling and stalling both abort the reply, which then reports an
        // error too. Asking for them first gives the real cause and not a general network error.
        ensureRunning(queue, *job);
        if (stalled)
            throw StateError(QStringLiteral("下载连接 %1 秒未收到数据，已断开重试。")
                                 .arg(QString::number(hooks.stallTimeoutMs / 1000.0)));
        if (r->error() != QNetworkReply::NoError)
            throw FormatError(r->errorString());
    };

    // The status is known once the headers are in; a reply that fails earlier finishes without
    // one.
    while (!r->isFinished() && !r->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        co_await waker;
    const QVariant statusValue = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusValue.isValid()) {
        failEnded();
        throw FormatError(QStringLiteral("资源服务器没有返回有效的 HTTP 响应。"));
    }
    ensureRunning(queue, *job);
    const int status = statusValue.toInt();
    // Nothing lies at or after the partial's end although the manifest
    // promises more: the file on the host is shorter than it should be.
    if (status == 416 && offset > 0 && file.expected && offset < *file.expected)
        throw incomplete(file, offset);
    if (status != 200 && status != 206) {
        const QString text = QStringLiteral("资源服务器返回 HTTP %1").arg(status);
        // These two carry a failure code, so a handler can tell them from other HTTP errors.
        if (status == 403 || status == 404)
            throw CodedError<HttpError>(FailureCode::AddressRefused, text);
        throw HttpError(text);
    }
    // What the answer itself promises; without a size from the manifest, a
    // connection that ends early must still not pass for a whole file.
    std::optional<qint64> promised;
    // A 206 needs a valid range even when none was requested, and its total is the size of the
    // whole file.
    if (status == 206)
        promised = checkContentRange(*r, offset, file.expected).total;
    if (offset > 0 && status == 200) {
        // The server ignored the range: the whole file comes anew.
        QFile::remove(file.partial);
        offset = 0;
    }

    // The hold outlives the file: deleteJob's deferred removal runs once it is closed.
    OpenFileHold hold(job);
    QFile out(file.partial);
    // Unbuffered, so a failed write shows at once and what was counted as written has been passed
    // to the system.
    const QIODevice::OpenMode mode =
        QIODevice::WriteOnly | QIODevice::Unbuffered | (offset == 0 ? QIODevice::Truncate : QIODevice::Append);
    if (!out.open(mode))
        throw FormatError(QStringLiteral("无法写入文件 %1：%2").arg(file.partial, out.errorString()));
    // The hash may cover more or less than the partial file, or hold -1 after an overlong answer;
    // in each case it is brought back in step before new data is added.
    if (file.sha256 && streamHash.bytes != offset) {
        if (offset == 0) {
            streamHash.hash.reset();
            streamHash.bytes = 0;
        } else {
            co_await hashPrefix(queue, job, file.partial, offset, streamHash, hooks.chunkBytes, hooks.sliceMs);
            ensureRunning(queue, *job);
        }
    }

    // Progress counts the whole job: the bytes of its finished files plus what this file already
    // has.
    job->beginTransfer(offset + job->finishedBytes);
    const QVariant contentLength = r->header(QNetworkRequest::ContentLengthHeader);
    // For a 200 the content length is the whole file. For a 206 it is only the remainder, so there
    // the total of the range stays in force.
    if (status == 200 && contentLength.isValid())
        promised = contentLength.toLongLong();
    // Without a manifest size, an offset of 1000 and a content length of 4000 give 5000. -1 means
    // unknown, and progress is then not recorded.
    const qint64 size = file.expected             ? *file.expected
                        : contentLength.isValid() ? offset + contentLength.toLongLong()
                                                  : -1;
    qint64 written = 0;
    QByteArray chunk;  // reused for every piece
    QDeadlineTimer slice(hooks.sliceMs);
    for (;;) {
        ensureRunning(queue, *job);
        if (r->bytesAvailable() > 0 && slice.hasExpired()) {
            // Data keeps coming: let the event loop run before the next piece.
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            slice.setRemainingTime(hooks.sliceMs);
            continue;
        }
        if (r->bytesAvailable() > 0) {
            chunk.resize(hooks.chunkBytes);
            // Shrinks the buffer to what was really read; a read error gives -1 and counts as no
            // bytes.
            chunk.resize(std::max<qint64>(r->read(chunk.data(), hooks.chunkBytes), 0));
            if (job->mustWait()) {
                // Paused: nothing more is read, the socket fills and the server waits.
                stall.stop();
                // The piece already read is kept and written after resuming. The stall timer rests
                // meanwhile, or a long pause would be taken for a dead connection.
                co_await job->waitUntilResumed();
                ensureRunning(queue, *job);
                stall.start();
            }
            // Checked before writing, so no byte beyond the promised size reaches the disk.
            const qint64 received = offset + written + chunk.size();
            if (file.expected && received > *file.expected) {
                // Longer than promised: what came cannot be trusted as a prefix.
                out.close();
                QFile::remove(file.partial);
                // Matches no offset, so the next attempt must rebuild the hash.
                streamHash.bytes = -1;
                throw incomplete(file, received);
            }
            if (out.write(chunk) != chunk.size())
                throw FormatError(QStringLiteral("写入文件失败：%1（%2）").arg(file.partial, out.errorString()));
            if (file.sha256) {
                streamHash.hash.addData(chunk);
                streamHash.bytes += chunk.size();
            }
            written += chunk.size();
            if (size > 0 && job->recordTransfer(offset + written + job->finishedBytes))
                job->announceProgress();
            // The timeout measures the gap between pieces, not the whole transfer.
            stall.start();
            continue;
        }
        // Asked only once the buffer is empty: a finished reply can still hold unread data, which
        // would be lost otherwise.
        if (r->isFinished())
            break;
        co_await waker;
        // The event loop ran during the wait, so the next run of pieces gets a full slice.
        slice.setRemainingTime(hooks.sliceMs);
    }
    // Comes before the length checks, so a broken connection is reported as such and not as an
    // incomplete file.
    failEnded();
    // Closed before it is measured and renamed; Windows refuses to rename a file that is open this
    // way.
    out.close();
    const qint64 length = QFileInfo(file.partial).size();
    // A file that is too short stays on disk as a partial, so a later attempt can continue from
    // its end.
    if (file.expected && *file.expected != length)
        throw incomplete(file, length);
    if (!file.expected && promised && *promised != length)
        throw incomplete(file, length, promised);
    finish(*job, file, streamHash, length);
}

}  // namespace kestrel
