/*
 * Stores the hash of a set-up key while there is no administrator, leaving the setting alone when
 * it already matches.
 */
#include "setup_key.h"

#include "../auth/credentials.h"
#include "../storage/storage.h"

namespace kestrel::gw {

void rememberAdminSetupKey(Storage& storage, const QString& key)
{
    if (key.isEmpty() || storage.admins().anyAdmin())
        return;
    SettingStore& settings = storage.settings();
    const auto stored = settings.setting(QStringLiteral("admin_setup_key_hash"));
    // Hashes are salted, so a repeated key is recognised by verifying it, not by comparing hashes.
    if (stored && verifyPassword(*stored, key))
        return;
    settings.setSetting(QStringLiteral("admin_setup_key_hash"), hashPassword(key));
}

}  // namespace kestrel::gw
