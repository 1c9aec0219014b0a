/*
 * Gives each thread its own Qt SQL connection to SQLite or PostgreSQL and runs statements and
 * transactions on it. A connection is found by name, built from a per-object prefix and the thread
 * id, so exec, scan and Transaction called on one thread share one connection, and statements run
 * between BEGIN and COMMIT belong to that transaction. Names are also kept in a thread-local list,
 * whose destructor closes the connections when the thread ends. Failures to connect, prepare, run,
 * begin or commit surface as StorageError.
 */
#include "database.h"

#include <QFile>
#include <QSqlError>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrel::gw {

DatabaseConfig DatabaseConfig::sqlite(const QString& path)
{
    DatabaseConfig c;
    c.kind = Kind::Sqlite;
    c.sqlitePath = path;
    return c;
}

// Splits at spaces, so a value cannot itself contain one, and quotes get no special treatment. On
// failure the result is empty and error, when given, holds the reason. Fields that are not named
// keep their defaults, such as port 5432; only dbname is required.
std::optional<DatabaseConfig> DatabaseConfig::postgres(const QString& dsn, QString* error)
{
    DatabaseConfig c;
    c.kind = Kind::Postgres;
    QStringList extras;
    const QStringList parts = dsn.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        // Only the first '=' separates, so "password=a=b" yields the value "a=b". A missing '='
        // (-1) and an empty key (0) are both rejected.
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        if (eq <= 0) {
            if (error)
                *error = QStringLiteral("bad connection string element: ") + part.section(QLatin1Char('='), 0, 0);
            return std::nullopt;
        }
        const QString key = part.left(eq).trimmed();
        const QString value = part.mid(eq + 1);
        // Both keys fill the same field, so the later one wins.
        if (key == QLatin1String("host") || key == QLatin1String("hostaddr")) {
            c.host = value;
        } else if (key == QLatin1String("port")) {
            bool ok = false;
            c.port = value.toInt(&ok);
            if (!ok || c.port <= 0 || c.port > 65535) {
                if (error)
                    *error = QStringLiteral("bad port in connection string");
                return std::nullopt;
            }
        } else if (key == QLatin1String("dbname")) {
            c.dbName = value;
        } else if (key == QLatin1String("user")) {
            c.user = value;
        } else if (key == QLatin1String("password")) {
            c.password = value;
        } else {
            // Other keys pass through as connect options: "sslmode=require connect_timeout=5" ends
            // up as "sslmode=require;connect_timeout=5".
            extras << key + QLatin1Char('=') + value;
        }
    }
    if (c.dbName.isEmpty()) {
        if (error)
            *error = QStringLiteral("connection string needs dbname=");
        return std::nullopt;
    }
    c.extraOptions = extras.join(QLatin1Char(';'));
    return c;
}

namespace {

// Keeps the connection names of several Database objects in one process apart: the first gets the
// prefix "kgw1_", the second "kgw2_".
std::atomic<int> nextDatabaseSerial{1};

// Closes this thread's connections when the thread ends.
struct ThreadConnections {
    std::vector<QString> names;
    ~ThreadConnections()
    {
        for (const QString& name : names) {
            {
                // The handle lives in its own scope because Qt requires every QSqlDatabase copy to
                // be gone before removeDatabase. Passing false avoids opening a closed connection
                // just to close it.
                QSqlDatabase db = QSqlDatabase::database(name, false);
                if (db.isValid())
                    db.close();
            }
            QSqlDatabase::removeDatabase(name);
        }
    }
};

thread_local ThreadConnections threadConnections;

// The database holds password hashes and session hashes: only its owner may
// read it. SQLite gives its -wal and -shm files the same mode.
// Made once, before any connection: closing a descriptor of the file would
// drop every lock this process holds on it (POSIX record locks belong to the
// process), and SQLite's connections of other threads rely on theirs.
void keepPrivate(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL makes this succeed only for a new file, which then has its mode from the start. An
    // existing file takes the chmod branch, where no descriptor is opened or closed.
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    else
        ::chmod(native.constData(), 0600);
}

}  // namespace

Database::Database(DatabaseConfig config)
    : config_(std::move(config)), prefix_(QStringLiteral("kgw%1_").arg(nextDatabaseSerial.fetch_add(1)))
{
    if (!config_.sqlitePath.isEmpty() && config_.sqlitePath != QLatin1String(":memory:"))
        keepPrivate(config_.sqlitePath);
}

Database::~Database()
{
    // Connections of other threads close when those threads end; this
    // thread's one is closed now.
    const QString name = prefix_ + QString::number(reinterpret_cast<quintptr>(QThread::currentThreadId()));
    // Dropping the name here as well keeps the thread's exit cleanup from removing the same
    // connection again.
    auto& names = threadConnections.names;
    for (auto it = names.begin(); it != names.end(); ++it) {
        if (*it == name) {
            {
                QSqlDatabase db = QSqlDatabase::database(name, false);
                if (db.isValid())
                    db.close();
            }
            QSqlDatabase::removeDatabase(name);
            names.erase(it);
            break;
        }
    }
}

QSqlDatabase Database::connection()
{
    // The destructor builds the name by the same formula; the two must stay in step or it will not
    // find the connection.
    const QString name = prefix_ + QString::number(reinterpret_cast<quintptr>(QThread::currentThreadId()));
    if (QSqlDatabase::contains(name)) {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (db.isOpen())
            return db;
        if (db.open())
            return db;
        throw StorageError("database connection failed: " + db.lastError().text().toStdString());
    }
    const bool pg = isPostgres();
    QSqlDatabase db = QSqlDatabase::addDatabase(pg ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), name);
    // Recorded before the open, so a connection that fails to open is still removed at thread end.
    // The next call finds it by name and tries to open it again.
    threadConnections.names.push_back(name);
    if (pg) {
        db.setHostName(config_.host);
        db.setPort(config_.port);
        db.setDatabaseName(config_.dbName);
        db.setUserName(config_.user);
        db.setPassword(config_.password);
        db.setConnectOptions(config_.extraOptions);
    } else {
        db.setDatabaseName(config_.sqlitePath);
        // The timeout is in milliseconds: a statement waits up to ten seconds for another
        // connection's lock before it fails.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    }
    if (!db.open())
        throw StorageError("database connection failed: " + db.lastError().text().toStdString());
    if (!pg) {
        QSqlQuery q(db);
        // SQLite leaves foreign key enforcement off by default and sets it per connection, so it
        // is switched on here and not once for the file.
        q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        q.exec(QStringLiteral("PRAGMA foreign_keys=ON"));
        q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    }
    return db;
}

QSqlQuery Database::exec(const QString& sql, const QVariantList& binds)
{
    return run(QSqlQuery(connection()), sql, binds);
}

QSqlQuery Database::scan(const QString& sql, const QVariantList& binds)
{
    QSqlQuery q(connection());
    // Must be set before the query runs, which is why the query is built here and handed to run.
    q.setForwardOnly(true);
    return run(std::move(q), sql, binds);
}

QSqlQuery Database::run(QSqlQuery q, const QString& sql, const QVariantList& binds)
{
    // PostgreSQL cannot prepare DDL; statements without parameters run as they are.
    if (binds.isEmpty()) {
        if (!q.exec(sql))
            throw StorageError("query failed: " + q.lastError().text().toStdString());
        return q;
    }
    if (!q.prepare(sql))
        throw StorageError("prepare failed: " + q.lastError().text().toStdString());
    // Values bind by position, so their order in the list must match the '?' marks.
    for (const QVariant& v : binds) {
        // A null QString would be stored as NULL; only typed nulls
        // (sqlNullText and friends) mean NULL.
        if (v.typeId() == QMetaType::QString && !v.isNull() && v.toString().isNull())
            q.addBindValue(QString(QLatin1String("")));
        else
            q.addBindValue(v);
    }
    if (!q.exec())
        throw StorageError("query failed: " + q.lastError().text().toStdString());
    return q;
}

// Begins on the calling thread's connection, so the object must be committed and destroyed on that
// same thread. Transactions do not nest: SQLite refuses a second BEGIN, which throws here.
Transaction::Transaction(Database& db) : db_(db)
{
    QSqlQuery q(db_.connection());
    const QString begin = db_.isPostgres() ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE");
    if (!q.exec(begin))
        throw StorageError("begin failed: " + q.lastError().text().toStdString());
}

Transaction::~Transaction()
{
    // Reached without a successful commit, for example when an exception unwinds the caller, this
    // undoes the writes made since BEGIN.
    if (!done_) {
        QSqlQuery q(db_.connection());
        q.exec(QStringLiteral("ROLLBACK"));
    }
}

void Transaction::commit()
{
    QSqlQuery q(db_.connection());
    if (!q.exec(QStringLiteral("COMMIT")))
        throw StorageError("commit failed: " + q.lastError().text().toStdString());
    // Set only after COMMIT succeeds, so a failed one still leads to the rollback in the
    // destructor.
    done_ = true;
}

}  // namespace kestrel::gw
