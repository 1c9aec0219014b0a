/*
 * Reads and writes settings as text, one row per key. The two writers differ only on a key that
 * exists: one replaces its value, the other keeps it.
 */
#include "setting_store.h"

#include "database.h"
#include "row.h"

namespace kestrel::gw {

std::optional<QString> SettingStore::setting(const QString& key)
{
    QSqlQuery q = db_.exec(QStringLiteral("SELECT setting_value FROM settings WHERE setting_key = ?"), {key});
    if (!q.next())
        return std::nullopt;
    return Row(q).text("setting_value");
}

void SettingStore::setSetting(const QString& key, const QString& value)
{
    db_.exec(QStringLiteral("INSERT INTO settings (setting_key, setting_value) VALUES (?, ?)"
                            " ON CONFLICT (setting_key) DO UPDATE SET setting_value = excluded.setting_value"),
             {key, value});
}

QString SettingStore::settingOrInsert(const QString& key, const QString& value)
{
    // If two starts offer A and then B, the second INSERT does nothing and both read back A. The
    // given value is returned only when the key is gone again by the time it is read.
    db_.exec(QStringLiteral("INSERT INTO settings (setting_key, setting_value) VALUES (?, ?)"
                            " ON CONFLICT (setting_key) DO NOTHING"),
             {key, value});
    return setting(key).value_or(value);
}

}  // namespace kestrel::gw
