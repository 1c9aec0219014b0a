#pragma once

#include <QString>
#include <optional>

namespace kestrel::gw {

class Storage;

namespace demo {

// The demo's client release: when <releasesDir> holds client installers
// (kestrel-station-<version>-Linux.sh as CPack names them, or
// kestrel-<version>.exe), the newest one is published as the current
// desktop release, with its SHA-256 and the gateway path "/releases/<file>",
// which /updates/latest answers with the TLS listener's address. Without
// installers nothing is published. Returns the version published, if any.
std::optional<QString> seedDemoRelease(Storage& storage, const QString& releasesDir);

}  // namespace demo
}  // namespace kestrel::gw
