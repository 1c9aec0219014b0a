#pragma once

#include <QString>

namespace kestrel::gw {

class Storage;

namespace demo {

struct DemoUser {
    const char* username;
    const char* password;
    const char* role;
};

// The demo accounts (demo data, listed in the gateway README).
extern const DemoUser kDemoUsers[3];

inline constexpr char kDefaultArchivePassword[] = "qtrsk";

// Seeds the demo station: sources, packs with generated pictures under
// mediaRoot, pack files (archives packed with archivePassword unless a pack
// has its own) in the netdisk folder beside it, membership plans, text
// overrides, demo users and (withAdmin) the demo administrator. Anything that exists already is left as it is, so
// seeding again changes nothing. Throws StorageError, or std::runtime_error
// when pictures or files cannot be written.
void seedDemo(Storage& storage, const QString& mediaRoot,
              const QString& archivePassword = QString::fromLatin1(kDefaultArchivePassword), bool withAdmin = true);

}  // namespace demo
}  // namespace kestrel::gw
