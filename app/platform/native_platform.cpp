// The platform of the running OS: Windows or Linux profile chosen at build time,
// outside programs started without a shell; the pickers are installed by the app.
#include "platform/platform.h"

#include "platform/profile_linux.h"
#include "platform/profile_windows.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#ifdef Q_OS_WIN
#include "platform/windows/win_shell.h"
#endif

namespace kestrel {

// Declared ahead of the unnamed namespace because NativePlatform's picker methods call it; a
// declaration inside that namespace would name a different function.
std::unique_ptr<Pickers>& pickers();

namespace {

std::string utf8(const QString& s)
{
    return s.toStdString();
}
QString qt(const std::string& s)
{
    return QString::fromStdString(s);
}

QStringList qtList(const std::vector<std::string>& list)
{
    QStringList out;
    out.reserve(static_cast<qsizetype>(list.size()));
    for (const auto& s : list)
        out << qt(s);
    return out;
}

// Set and not empty: an empty variable counts as unset, as in the shell's ${X:-…}.
std::optional<std::string> env(const char* name)
{
    // An unset variable reads as an empty string here, so one test covers both cases.
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty())
        return std::nullopt;
    return utf8(value);
}

#ifndef Q_OS_WIN
// The Windows profile takes no home folder, so this exists only where it is called.
std::string home()
{
    return utf8(QDir::homePath());
}
#endif

// Only web addresses go to the URL handler, never local files or other schemes.
bool isWebAddress(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

// The configuration, data and 7-Zip methods convert their inputs to UTF-8, let the profile of the
// build's OS compose the path as text, and convert the result back. Nothing here checks that a
// returned path exists. The environment is read anew on each call, so a changed variable takes
// effect at the next one.
class NativePlatform final : public Platform {
public:
    QString executableDir() const override { return QDir::toNativeSeparators(QCoreApplication::applicationDirPath()); }

    QStringList clientConfigCandidates() const override
    {
#ifdef Q_OS_WIN
        return qtList(windows_profile::clientConfigCandidates(exeDir()));
#else
        return qtList(linux_profile::clientConfigCandidates(exeDir(), env("XDG_DATA_HOME"), home()));
#endif
    }

    QString adminConfigPath() const override
    {
#ifdef Q_OS_WIN
        return qt(windows_profile::adminConfigPath(exeDir()));
#else
        return qt(linux_profile::adminConfigPath(exeDir()));
#endif
    }

    QStringList adminConfigCandidates() const override
    {
#ifdef Q_OS_WIN
        return qtList(windows_profile::adminConfigCandidates(exeDir()));
#else
        return qtList(linux_profile::adminConfigCandidates(exeDir(), env("XDG_DATA_HOME"), home()));
#endif
    }

    QString stationDataDir() const override
    {
#ifdef Q_OS_WIN
        return qt(windows_profile::stationDataDir());
#else
        return qt(linux_profile::stationDataDir(env("XDG_DATA_HOME"), home()));
#endif
    }

    QStringList sevenZipCandidates() const override
    {
#ifdef Q_OS_WIN
        return qtList(windows_profile::sevenZipCandidates(exeDir()));
#else
        return qtList(linux_profile::sevenZipCandidates(exeDir(), env("XDG_DATA_HOME"), home()));
#endif
    }

    QString desktopRoot() const override
    {
#ifdef Q_OS_WIN
        return qt(windows_profile::desktopRoot(env("USERPROFILE")));
#else
        const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        // USERPROFILE wins on Linux too when it is set; the desktop folder found by Qt is used
        // only without it.
        return qt(linux_profile::desktopRoot(env("USERPROFILE"), utf8(desktop)));
#endif
    }

    QString tempDir() const override
    {
        return QDir::toNativeSeparators(QDir::tempPath());
    }

    QString joinPath(const QString& a, const QString& b) const override
    {
#ifdef Q_OS_WIN
        return qt(windows_profile::joinPath(utf8(a), utf8(b)));
#else
        return qt(linux_profile::joinPath(utf8(a), utf8(b)));
#endif
    }

    bool openFolder(const QString& folder) override
    {
        if (folder.isEmpty())
            return false;
        // Absolute, so the path can never be read as an option of the opener.
        const QString path = QDir::toNativeSeparators(QFileInfo(folder).absoluteFilePath());
#ifdef Q_OS_WIN
        return win32::openFolder(utf8(path));
#else
        // True means that xdg-open was started, not that it showed the folder.
        return QProcess::startDetached(QStringLiteral("xdg-open"), {path});
#endif
    }

    bool openUrl(const QString& url) override
    {
        // Strict parsing leaves a malformed address invalid instead of repairing it, so
        // isWebAddress() turns it down.
        const QUrl parsed(url, QUrl::StrictMode);
        if (!isWebAddress(parsed))
            return false;
        // The encoded form holds no spaces or quotes, so it stays one argument.
        const QString encoded = QString::fromLatin1(parsed.toEncoded());
#ifdef Q_OS_WIN
        return win32::openUrl(utf8(encoded));
#else
        return QProcess::startDetached(QStringLiteral("xdg-open"), {encoded});
#endif
    }

    bool startDetached(const QString& program, const QStringList& arguments) override
    {
#ifdef Q_OS_WIN
        // One element for each argument keeps the boundaries between them; no joined command line
        // is built here.
        std::vector<std::string> args;
        for (const auto& a : arguments)
            args.push_back(utf8(a));
        return win32::startDetached(utf8(program), args);
#else
        return QProcess::startDetached(program, arguments);
#endif
    }

    // The pickers need widgets: the app installs them at start. Without them
    // every pick answers like a cancel.
    QCoro::Task<QStringList> pickImages(const QString& title, bool multiple) override
    {
        // Tested at each call, so pickers installed later serve the next pick. A cancelled pick
        // also gives an empty list, so callers cannot tell the two apart.
        if (!pickers())
            co_return QStringList{};
        co_return co_await pickers()->pickImages(title, multiple);
    }

    QCoro::Task<std::optional<QString>> pickFolder(const QString& title, const QString& startFolder) override
    {
        if (!pickers())
            co_return std::nullopt;
        co_return co_await pickers()->pickFolder(title, startFolder);
    }

private:
    // The profiles' std::string form of executableDir(). Call it only once the QCoreApplication
    // exists, because Qt finds the folder through it.
    static std::string exeDir()
    {
        return utf8(QDir::toNativeSeparators(QCoreApplication::applicationDirPath()));
    }
};

}  // namespace

std::unique_ptr<Pickers>& pickers()
{
    // A local static is built at first use, so the slot is ready whatever order the program's
    // other statics are initialised in. Returning a reference lets setNativePickers() replace the
    // content.
    static std::unique_ptr<Pickers> installed;
    return installed;
}

// Takes ownership. The set installed before is destroyed here, so no pick should still be running
// on it; a null pointer brings back the cancel answers.
void setNativePickers(std::unique_ptr<Pickers> installed)
{
    pickers() = std::move(installed);
}

// Each call gives a new object, but all of them share the one set of installed pickers.
std::unique_ptr<Platform> createNativePlatform()
{
    return std::make_unique<NativePlatform>();
}

}  // namespace kestrel
