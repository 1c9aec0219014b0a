#pragma once

#include <QString>

namespace kestrel::gw {

class Storage;

// Keeps only a hash of the administrator set-up credential, and only while
// no administrator exists: set-up ends for good with the first one, and a
// restart with the same --admin-setup-key does not bring it back.
void rememberAdminSetupKey(Storage& storage, const QString& key);

}  // namespace kestrel::gw
