// Finding 7-Zip and unpacking an archive with it, as a separate process read
// asynchronously: no shell, no prompt, no time limit.
#include "model/errors.h"
#include "downloads/archive_extractor.h"
#include "downloads/download_hooks.h"
#include "platform/platform.h"

#include <QCoroProcess>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace kestrel {

namespace {
// Output is kept only as far as a failure message needs it.
constexpr qsizetype kMaxOutput = 64 * 1024;

void appendCapped(QByteArray& buffer, const QByteArray& more)
{
    buffer += more;
    if (buffer.size() > kMaxOutput)
        buffer.remove(0, buffer.size() - kMaxOutput);
}

bool mentionsFullDisk(const QString& text)
{
    static const char* const signs[] = {"No space left on device", "not enough space", "Disk full", "磁盘空间不足",
                                        "There is not enough space"};
    for (const char* sign : signs)
        if (text.contains(QString::fromUtf8(sign), Qt::CaseInsensitive))
            return true;
    return false;
}
}  // namespace

QString findSevenZip()
{
    for (const QString& candidate : Platform::current().sevenZipCandidates()) {
        // A bare name is looked up on PATH; a path must name an existing file.
        if (!candidate.contains(u'/') && !candidate.contains(u'\\')) {
            const QString found = QStandardPaths::findExecutable(candidate);
            if (!found.isEmpty())
                return found;
        } else if (QFileInfo(candidate).isFile()) {
            return candidate;
        }
    }
    throw StateError(
        QStringLiteral("未检测到 7-Zip。请安装 7-Zip，或将 7z.exe 放到 D:\\KestrelStation\\tools\\7zip。"));
}

QCoro::Task<void> extractArchive(QString archive, QString outputFolder, QString password,
                                 std::function<qint64(const QString&)> freeBytes)
{
    const QString program = findSevenZip();
    if (!QDir().mkpath(outputFolder))
        throw FormatError(QStringLiteral("无法创建文件夹：%1").arg(outputFolder));
    // Absolute paths, so neither can be read as a switch.
    const QStringList arguments = {
        QStringLiteral("x"), QFileInfo(archive).absoluteFilePath(), QStringLiteral("-p") + password,
        QStringLiteral("-o") + QFileInfo(outputFolder).absoluteFilePath(), QStringLiteral("-y")};
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    QByteArray out;
    QByteArray err;
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                     [&] { appendCapped(out, process.readAllStandardOutput()); });
    QObject::connect(&process, &QProcess::readyReadStandardError, &process,
                     [&] { appendCapped(err, process.readAllStandardError()); });
    process.start(program, arguments);
    co_await qCoro(process).waitForFinished(std::chrono::milliseconds(-1));
    appendCapped(out, process.readAllStandardOutput());
    appendCapped(err, process.readAllStandardError());

    if (process.error() == QProcess::FailedToStart)
        throw FormatError(QStringLiteral("无法启动 7-Zip：%1").arg(process.errorString()));
    const int code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (code == 0)
        co_return;
    QString detail = QString::fromLocal8Bit(err).trimmed();
    if (detail.isEmpty())
        detail = QString::fromLocal8Bit(out).trimmed();
    // A full disk makes 7-Zip guess at a wrong password too; say what happened.
    const qint64 left = freeBytes(outputFolder);
    if (mentionsFullDisk(detail) || (left >= 0 && left < 1024 * 1024))
        detail = QStringLiteral("磁盘空间不足，解压未完成。") + detail;
    throw StateError(QStringLiteral("7-Zip 自动解压失败（退出码 %1）：%2").arg(code).arg(detail));
}

}  // namespace kestrel
