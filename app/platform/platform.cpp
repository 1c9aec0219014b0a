/*
 * Holds the defaults of Platform and the choice of the process-wide instance. The hand-off methods
 * turn Qt strings into UTF-8, call the profile picked at build time and convert the text back.
 * Platform::current() answers with the object given to setCurrent(), or else with a native
 * platform that it creates and keeps.
 */
#include "platform/platform.h"

#include "platform/profile_common.h"
#include "platform/profile_linux.h"
#include "platform/profile_windows.h"

#include <QCoreApplication>
#include <QDir>

namespace kestrel {

namespace {
std::string utf8(const QString& s)
{
    return s.toStdString();
}

QStringList toQt(const std::vector<std::string>& list)
{
    QStringList out;
    out.reserve(static_cast<qsizetype>(list.size()));
    for (const auto& s : list)
        out << QString::fromStdString(s);
    return out;
}

// Not owned: whoever calls setCurrent() must keep the object alive until it is replaced or reset
// with nullptr.
Platform* g_override = nullptr;
}  // namespace

QString Platform::executablePath() const
{
    return QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
}

bool Platform::startDetached(const QString&, const QStringList&)
{
    return false;
}

QString Platform::handOffScriptName() const
{
#ifdef Q_OS_WIN
    return QString::fromStdString(windows_profile::handOffScriptName());
#else
    return QString::fromStdString(linux_profile::handOffScriptName());
#endif
}

QByteArray Platform::handOffScript(const QString& installer, const QString& client, const QString& script) const
{
#ifdef Q_OS_WIN
    const auto text = windows_profile::handOffScript(utf8(installer), utf8(client), utf8(script));
#else
    const auto text = linux_profile::handOffScript(utf8(installer), utf8(client), utf8(script));
#endif
    // The bytes pass through unchanged, so the BOM and CRLF of the Windows script and the plain LF
    // of the Linux one survive.
    return QByteArray::fromStdString(text);
}

QStringList Platform::handOffCommand(const QString& script) const
{
#ifdef Q_OS_WIN
    return toQt(windows_profile::handOffCommand(utf8(script)));
#else
    return toQt(linux_profile::handOffCommand(utf8(script)));
#endif
}

QString Platform::sanitizeName(const QString& name)
{
    return QString::fromStdString(profile::sanitizeName(utf8(name)));
}

Platform& Platform::current()
{
    // Looked at first, so no native platform is created while an override is in place.
    if (g_override)
        return *g_override;
    // Created on first use and kept for the whole run, like the app's other singletons.
    static const std::unique_ptr<Platform> native = createNativePlatform();
    return *native;
}

void Platform::setCurrent(Platform* platform)
{
    g_override = platform;
}

}  // namespace kestrel
