#pragma once

#include <QString>
#include <optional>

namespace kestrel::gw {

class Database;

// Key-value settings of the station (hashes of credentials, keys).
class SettingStore {
public:
    explicit SettingStore(Database& db) : db_(db) {}

    std::optional<QString> setting(const QString& key);
    void setSetting(const QString& key, const QString& value);
    // Stores value only when the key has none yet; returns the value in force,
    // so concurrent first starts agree on one.
    QString settingOrInsert(const QString& key, const QString& value);

private:
    Database& db_;
};

}  // namespace kestrel::gw
