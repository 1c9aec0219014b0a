/*
 * Writes a platform script beside the installer, starts it detached and then ends the client.
 * launchInstallerAfterExit is the full sequence, and startInstallerHandOff is the part that can
 * fail before the exit is due.
 */
#include "update/installer_handoff.h"

#include "model/errors.h"
#include "platform/platform.h"
#include "platform/process_exit.h"

#include <QCoroTimer>
#include <QFile>
#include <QFileInfo>
#include <chrono>

namespace kestrel {

namespace {
QString folderOf(const QString& path)
{
    // Accepts both separators and cuts at the last one, so "C:\a\b.exe" gives "C:\a". A bare file
    // name gives an empty folder.
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return cut < 0 ? QString() : path.left(cut);
}
}  // namespace

QString startInstallerHandOff(const QString& installer)
{
    Platform& platform = Platform::current();
    const QString script = platform.joinPath(folderOf(installer), platform.handOffScriptName());
    // Paths reach the script only inside its own quoting rules (see the profiles).
    const QByteArray text = platform.handOffScript(installer, platform.executablePath(), script);

    const QFileInfo existing(script);
    // exists() follows links and is false for a dangling one, hence the extra isSymLink test.
    // NewOnly below refuses to open a path that is still taken.
    if ((existing.exists() || existing.isSymLink()) && !QFile::remove(script))
        throw FormatError(QStringLiteral("无法删除旧的安装脚本 %1").arg(script));
    QFile out(script);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw FormatError(QStringLiteral("无法写入安装脚本 %1：%2").arg(script, out.errorString()));
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (out.write(text) != text.size() || !out.flush())
        throw FormatError(QStringLiteral("无法写入安装脚本 %1：%2").arg(script, out.errorString()));
    // Closed before the start, so the script's interpreter finds a complete file that is no longer
    // held open.
    out.close();

    QStringList command = platform.handOffCommand(script);
    const QString program = command.takeFirst();
    if (!platform.startDetached(program, command)) {
        QFile::remove(script);
        throw StateError(QStringLiteral("无法启动安装程序。"));
    }
    return script;
}

QCoro::Task<void> launchInstallerAfterExit(QString installer)
{
    // If this throws, the exception reaches the awaiting caller and the client keeps running.
    startInstallerHandOff(installer);
    co_await QCoro::sleepFor(std::chrono::milliseconds(kExitDelayMs));
    exitClient(0);
}

}  // namespace kestrel
