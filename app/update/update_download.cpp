/*
 * Fetches an installer over HTTPS into a partial file and returns its final path once digest and
 * signature have passed. The address, digest format and version are checked before the disk or
 * network is touched. The body is then written, hashed and fed to the signature check chunk by
 * chunk in one pass. The rename comes last, so a file under the installer's name has passed both
 * checks. Failures are reported as exceptions, and the client is closed on the way out in either
 * case.
 */
#include "update/update_download.h"

#include "model/errors.h"
#include "downloads/waker.h"
#include "platform/private_folder.h"
#include "update/update_files.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <memory>

namespace kestrel {

namespace {

// Forced close in every outcome. The client goes on the next turn of the
// event loop: we may be inside one of its replies' signals right now.
struct ClientCloser {
    void operator()(QNetworkAccessManager* client) const
    {
        for (QNetworkReply* reply : client->findChildren<QNetworkReply*>()) {
            // Disconnected first, so the signals that abort() emits no longer reach listeners of a
            // download that is over.
            reply->disconnect();
            if (reply->isRunning())
                reply->abort();
        }
        QTimer::singleShot(0, [client] { delete client; });
    }
};

QUrl checkedAddress(const QString& address)
{
    const QUrl url(address, QUrl::StrictMode);
    if (address.isEmpty() || !url.isValid() || url.scheme().toLower() != QLatin1String("https") || url.host().isEmpty())
        throw StateError(QStringLiteral("更新链接必须是 HTTPS。"));
    return url;
}

void removeOld(const QString& path)
{
    const QFileInfo info(path);
    if ((info.exists() || info.isSymLink()) && !QFile::remove(path))
        throw FormatError(QStringLiteral("无法删除旧的更新文件 %1").arg(path));
}

}  // namespace

QCoro::Task<QString> downloadUpdate(QString address, QString digest, std::optional<QString> version,
                                    ReleaseTrust trust, UpdateProgressReport report, QPointer<QObject> cancelWith,
                                    UpdateDownloadLimits limits)
{
    const QUrl url = checkedAddress(address);
    // Lower case, because toHex() produces lower case and the two are compared byte for byte at
    // the end.
    const QByteArray expected = digest.toLower().toLatin1();
    if (!isReleaseDigest(QString::fromLatin1(expected)))
        throw StateError(QStringLiteral("该更新尚未配置完整的安全校验信息，暂不能自动安装。"));
    ReleaseSignatureCheck signature(trust);
    signature.checkVersion(version);

    QString folderError;
    if (!makePrivateFolder(updateFolder(), &folderError))
        throw FormatError(folderError);
    const QString partial = updatePartialFile(version);
    const QString installer = updateInstallerFile(version);
    // Both old files must go: NewOnly refuses an existing partial file, and QFile::rename does not
    // overwrite an existing installer.
    removeOld(partial);
    removeOld(installer);

    // Certificates are checked by default and no error is ever ignored here.
    // Redirects are followed, but never from HTTPS to plain HTTP.
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // This limits the time without any data, not the whole download, so a slow but steady transfer
    // can finish.
    request.setTransferTimeout(limits.stallMs);
    // The digest and the length are of the file itself, never of a compressed body.
    request.setRawHeader("accept-encoding", "identity");

    std::unique_ptr<QNetworkAccessManager, ClientCloser> client(new QNetworkAccessManager);
    QNetworkReply* reply = client->get(request);
    // With a limited buffer the reply stops reading from the network until we catch up, so a large
    // installer does not pile up in memory.
    reply->setReadBufferSize(limits.readBufferBytes);
    Waker waker;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &waker, &Waker::wake);
    QObject::connect(reply, &QNetworkReply::readyRead, &waker, &Waker::wake);
    QObject::connect(reply, &QNetworkReply::finished, &waker, &Waker::wake);
    // When the given object is destroyed, the reply is aborted and finishes with an error, which
    // wakes the loop and ends the download with an exception.
    if (cancelWith)
        QObject::connect(cancelWith, &QObject::destroyed, reply, &QNetworkReply::abort);

    // The head first: only a 2xx answer opens the partial file. A redirect's
    // own head is passed over while the reply follows it.
    auto finalStatus = [reply]() -> int {
        const QVariant value = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const int code = value.isValid() ? value.toInt() : 0;
        // Zero means "not known yet". For a 302 followed by a 200 this gives 0 while the redirect
        // is being followed, then 200.
        return code >= 300 && code <= 399 && !reply->isFinished() ? 0 : code;
    };
    while (!reply->isFinished() && finalStatus() == 0)
        co_await waker;
    const int status = finalStatus();
    // Either no HTTP answer came, or a redirect could not be followed. The network error explains
    // these better than a status number would.
    if (status == 0 || (status >= 300 && status <= 399 && reply->error() != QNetworkReply::NoError))
        throw FormatError(reply->errorString());
    if (status < 200 || status > 299)
        throw HttpError(QStringLiteral("更新服务器返回 HTTP %1").arg(status));
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    // Without a Content-Length the total is -1, which passes the next test; the size limit is then
    // enforced while reading.
    const qint64 total = length.isValid() ? length.toLongLong() : -1;
    if (total > limits.maxBytes)
        throw StateError(QStringLiteral("更新包过大，已停止下载。"));

    QFile out(partial);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::NewOnly))
        throw FormatError(QStringLiteral("无法写入文件 %1：%2").arg(partial, out.errorString()));
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // Hashed while it streams, so nothing reads the whole file again on the UI thread.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 received = 0;
    QByteArray chunk;
    for (;;) {
        if (reply->bytesAvailable() > 0) {
            chunk = reply->read(limits.readBufferBytes);
            // Checked before writing, against the limit and the announced length. With a total of
            // 1000 and 900 received, a chunk of 200 makes 1100 and stops the download.
            if (received + chunk.size() > limits.maxBytes || (total >= 0 && received + chunk.size() > total))
                throw StateError(QStringLiteral("更新包过大，已停止下载。"));
            if (out.write(chunk) != chunk.size())
                throw FormatError(QStringLiteral("写入文件失败：%1（%2）").arg(partial, out.errorString()));
            hash.addData(chunk);
            signature.add(chunk);
            received += chunk.size();
            // Progress is reported once the buffer is drained, not after each chunk. The loop then
            // looks for bytes again before it waits, as more may have come in during the report.
            if (reply->bytesAvailable() > 0)
                continue;
            if (report)
                report(received, total);
            continue;
        }
        // Tested only when no bytes are left, since a finished reply can still hold the tail of
        // the file.
        if (reply->isFinished())
            break;
        co_await waker;
    }
    if (reply->error() != QNetworkReply::NoError)
        throw FormatError(reply->errorString());
    // Buffered data may reach the disk only now, so a full disk can show up here although the
    // writes succeeded.
    if (!out.flush())
        throw FormatError(QStringLiteral("写入文件失败：%1（%2）").arg(partial, out.errorString()));
    // Closed before the file is removed or renamed, which Windows refuses for a file that is open
    // this way.
    out.close();

    // This also catches a body that ended short of the announced length.
    if (hash.result().toHex() != expected) {
        QFile::remove(partial);
        throw StateError(QStringLiteral("更新包校验失败，文件未被安装。"));
    }
    try {
        signature.verify(version);
    } catch (...) {
        QFile::remove(partial);
        throw;
    }
    if (!QFile::rename(partial, installer))
        throw FormatError(QStringLiteral("无法将 %1 重命名为 %2。").arg(partial, installer));
    co_return installer;
}

}  // namespace kestrel
