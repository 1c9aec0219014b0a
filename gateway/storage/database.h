#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <optional>
#include <stdexcept>

namespace kestrel::gw {

class StorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct DatabaseConfig {
    enum class Kind { Sqlite, Postgres };
    Kind kind = Kind::Sqlite;
    QString sqlitePath;
    QString host;
    int port = 5432;
    QString dbName;
    QString user;
    QString password;
    QString extraOptions;  // further libpq options, "k=v;k=v"

    static DatabaseConfig sqlite(const QString& path);
    // Parses a libpq-style "key=value key=value" string.
    static std::optional<DatabaseConfig> postgres(const QString& dsn, QString* error);
};

// Typed SQL NULL, so PostgreSQL knows the parameter type.
inline QVariant sqlNullText()
{
    return QVariant(QMetaType::fromType<QString>());
}
inline QVariant sqlNullInt()
{
    return QVariant(QMetaType::fromType<qlonglong>());
}
inline QVariant textOrNull(const QString& s)
{
    return s.isEmpty() ? sqlNullText() : QVariant(s);
}

// One Qt Sql connection per thread (Qt connections must stay on the thread
// that opened them); cpp-httplib's pool threads each get their own.
class Database {
public:
    explicit Database(DatabaseConfig config);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens this thread's connection; throws StorageError when it fails.
    QSqlDatabase connection();
    bool isPostgres() const { return config_.kind == DatabaseConfig::Kind::Postgres; }

    // Prepares and runs a statement with positional '?' parameters.
    QSqlQuery exec(const QString& sql, const QVariantList& binds = {});
    // The same for a result read once from the first row to the last: the
    // rows are not kept, which saves a copy of a large result.
    QSqlQuery scan(const QString& sql, const QVariantList& binds = {});

private:
    QSqlQuery run(QSqlQuery q, const QString& sql, const QVariantList& binds);

    DatabaseConfig config_;
    QString prefix_;
};

// Write transaction: takes SQLite's write lock up front so concurrent
// writers wait on the busy timeout instead of failing on lock upgrade.
class Transaction {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    void commit();

private:
    Database& db_;
    bool done_ = false;
};

}  // namespace kestrel::gw
