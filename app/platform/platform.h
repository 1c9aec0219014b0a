#pragma once
// Everything that differs by operating system. The app reaches the OS only
// through this interface; tests install a scriptable fake.
#include "platform/platform_export.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>
#include <memory>
#include <optional>

namespace kestrel {

class KESTREL_PLATFORM_API Platform {
public:
    virtual ~Platform() = default;

    // Known locations.
    virtual QString executableDir() const = 0;
    // Client configuration candidates, in the order they are tried.
    virtual QStringList clientConfigCandidates() const = 0;
    virtual QString adminConfigPath() const = 0;
    // Admin configuration candidates, in order; the first is adminConfigPath().
    virtual QStringList adminConfigCandidates() const { return {adminConfigPath()}; }
    // The running executable itself (what the update hand-off restarts).
    virtual QString executablePath() const;
    // The station's own data folder (icons, covers).
    virtual QString stationDataDir() const = 0;
    // 7-Zip executables to try, in order (names without a folder are looked up on PATH).
    virtual QStringList sevenZipCandidates() const = 0;
    // Root folder on the desktop for history, caches and exports.
    virtual QString desktopRoot() const = 0;
    virtual QString tempDir() const = 0;
    // Joins two path pieces with the platform's separator.
    virtual QString joinPath(const QString& a, const QString& b) const = 0;

    // Outside programs, started detached.
    virtual bool openFolder(const QString& folder) = 0;
    virtual bool openUrl(const QString& url) = 0;
    // Starts a program with its arguments, no shell in between. The base
    // version starts nothing and returns false (fakes record instead).
    virtual bool startDetached(const QString& program, const QStringList& arguments);

    // Update hand-off: the script's file name, its exact bytes, and the command
    // (program first) that runs it. The defaults give this build's native forms.
    virtual QString handOffScriptName() const;
    virtual QByteArray handOffScript(const QString& installer, const QString& client, const QString& script) const;
    virtual QStringList handOffCommand(const QString& script) const;

    // System pickers. Empty / nullopt when the user cancels. The folder
    // picker opens at `startFolder` (an existing folder).
    virtual QCoro::Task<QStringList> pickImages(const QString& title, bool multiple) = 0;
    virtual QCoro::Task<std::optional<QString>> pickFolder(const QString& title, const QString& startFolder) = 0;

    // A server-given name made safe for the file system on every OS: each of
    // \ / : * ? " < > | becomes "_"; nothing is trimmed.
    static QString sanitizeName(const QString& name);

    // The process-wide platform. Defaults to the native one; tests replace it.
    static Platform& current();
    static void setCurrent(Platform* platform);  // nullptr restores the native one
};

KESTREL_PLATFORM_API std::unique_ptr<Platform> createNativePlatform();

// The native system pickers. They need widgets, so the app installs them at
// start; until then the native platform's pickers answer like a cancel.
class KESTREL_PLATFORM_API Pickers {
public:
    virtual ~Pickers() = default;
    virtual QCoro::Task<QStringList> pickImages(const QString& title, bool multiple) = 0;
    virtual QCoro::Task<std::optional<QString>> pickFolder(const QString& title, const QString& startFolder) = 0;
};
KESTREL_PLATFORM_API void setNativePickers(std::unique_ptr<Pickers> pickers);

}  // namespace kestrel
