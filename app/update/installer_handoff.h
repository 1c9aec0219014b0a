#pragma once
// Handing a verified installer over to a script that outlives the client:
// it waits for the client to end, runs the installer silently, starts the
// client again only when the installer succeeded, and removes both files.
#include <QCoro/QCoroTask>
#include <QString>

namespace kestrel {

// Writes the platform's hand-off script beside `installer` (its exact bytes)
// and starts it detached. Returns the script's path; throws StateError or
// FormatError when it cannot be written or started.
QString startInstallerHandOff(const QString& installer);

// The whole hand-off: start the script, wait 350 ms, end the client with 0.
QCoro::Task<void> launchInstallerAfterExit(QString installer);

inline constexpr int kExitDelayMs = 350;

}  // namespace kestrel
