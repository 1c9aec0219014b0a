#pragma once

#include <QStringList>
#include <vector>

namespace kestrel::gw {

class Database;

struct Migration {
    int version;
    QStringList statements;          // plain SQL that runs alike on SQLite and PostgreSQL
    QStringList sqliteStatements;    // then these on SQLite only
    QStringList postgresStatements;  // or these on PostgreSQL only
};

const std::vector<Migration>& migrations();

// Applies every step newer than the recorded schema version, each in its own
// transaction. Returns the version now in force.
int migrate(Database& db);
int schemaVersion(Database& db);

}  // namespace kestrel::gw
