#pragma once

#include <QString>

namespace kestrel::gw {

class Storage;

namespace demo {

struct DemoUser {
    const char *username;
    const char *password;
    const char *role;
};

// The demo accounts (demo data, listed in the gateway README).
extern const DemoUser kDemoUsers[3];

// Seeds the demo station: sources, packs with generated pictures under
// mediaRoot, membership plans, text overrides, demo users. Anything that
// exists already is left as it is, so seeding again changes nothing.
// Throws StorageError, or std::runtime_error when pictures cannot be written.
void seedDemo(Storage &storage, const QString &mediaRoot);

} // namespace demo
} // namespace kestrel::gw
