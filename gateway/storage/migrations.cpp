/*
 * Holds the database schema as an ordered list of numbered steps and brings a SQLite or PostgreSQL
 * database up to the newest one. migrate reads the recorded version from schema_migrations, then
 * runs each newer step in a transaction of its own: the shared statements, those for the engine in
 * use, and last the row that marks the step as applied. Step 2 also installs triggers, built from
 * a table-to-scope list, that raise a counter in data_versions when the catalog, text or plan
 * tables change. Order matters throughout, because later steps alter, rename and read what earlier
 * ones created.
 */
#include "migrations.h"

#include "database.h"
#include "row.h"
#include "../time_util.h"

#include <QList>
#include <QPair>

namespace kestrel::gw {

namespace {

// Tables whose rows make up one in-memory copy; any change to them, also by
// plain SQL or by another gateway process, bumps that copy's version row.
const QList<QPair<QString, QString>>& versionedTables()
{
    // Each pair is a table and the scope whose counter it raises; three tables share 'catalog', so
    // a change to one of them marks the whole catalog as changed. A scope needs its own row in
    // data_versions, which step 2 inserts, because the triggers only run an UPDATE and would
    // change nothing without a matching row. The list feeds step 2 alone: a table added here gets
    // triggers only in databases that have yet to run that step, and the others need a new step.
    // The tables must also exist by then; step 1 creates these five.
    static const QList<QPair<QString, QString>> tables = {
        {QStringLiteral("sources"), QStringLiteral("catalog")},
        {QStringLiteral("packs"), QStringLiteral("catalog")},
        {QStringLiteral("pack_images"), QStringLiteral("catalog")},
        {QStringLiteral("site_texts"), QStringLiteral("texts")},
        {QStringLiteral("membership_plans"), QStringLiteral("plans")},
    };
    return tables;
}

// A SQLite trigger takes a single event, so each table gets three triggers, 15 in all. They run
// once per changed row: inserting three packs in one statement raises the 'catalog' version by 3.
// Readers can therefore compare versions for a difference, but cannot take the distance between
// two versions as a number of edits.
QStringList sqliteVersionTriggers()
{
    QStringList out;
    for (const auto& [table, scope] : versionedTables()) {
        for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
            // For sources and INSERT this gives sources_insert_bumps, AFTER INSERT ON sources,
            // with scope 'catalog'. The semicolon before END belongs to the trigger body, so each
            // trigger has to stay one list entry and cannot be split at semicolons. The names go
            // in unquoted, which means that table names in the list must be plain SQL identifiers.
            out << QStringLiteral("CREATE TRIGGER %1_%2_bumps AFTER %3 ON %1 BEGIN"
                                  " UPDATE data_versions SET version = version + 1 WHERE scope = '%4'; END")
                       .arg(table, QString::fromLatin1(event).toLower(), QString::fromLatin1(event), scope);
        }
    }
    return out;
}

// PostgreSQL triggers call a function, so one function serves all five tables and gets the scope
// as a trigger argument. It has to be first in the list, because CREATE TRIGGER fails when the
// function it names does not exist. These triggers run once per statement: inserting three packs
// at once adds 1, where SQLite adds 3, and an UPDATE that matches no row still adds 1. A new
// version thus says that the data may have changed, not how much.
QStringList postgresVersionTriggers()
{
    QStringList out;
    // TG_ARGV[0] is the text given in the trigger's own definition, such as 'catalog'. Returning
    // NULL cancels nothing here, since PostgreSQL ignores the result of an AFTER trigger. The $$
    // quoting lets the body hold semicolons without ending the statement.
    out << QStringLiteral("CREATE FUNCTION bump_data_version() RETURNS trigger LANGUAGE plpgsql AS $$"
                          " BEGIN UPDATE data_versions SET version = version + 1 WHERE scope = TG_ARGV[0];"
                          " RETURN NULL; END $$");
    for (const auto& [table, scope] : versionedTables()) {
        // TRUNCATE does not fire DELETE triggers, so it is listed as an event of its own; without
        // it, emptying a table that way would leave the version unchanged. PostgreSQL accepts
        // TRUNCATE only in statement-level triggers, which rules out FOR EACH ROW here. One
        // trigger per table covers all four events, so sources gets just sources_bumps.
        out << QStringLiteral("CREATE TRIGGER %1_bumps AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON %1"
                              " FOR EACH STATEMENT EXECUTE FUNCTION bump_data_version('%2')")
                   .arg(table, scope);
    }
    return out;
}

}  // namespace

// Conventions: text ids made by the gateway, flags as INTEGER 0/1, money as
// BIGINT fen, times as ISO 8601 UTC text. Only types and clauses that both
// SQLite and PostgreSQL read the same way.
const std::vector<Migration>& migrations()
{
    // A database records only the numbers of the steps it has run, not their text. Editing a step
    // therefore reaches new databases but not those already past it; a schema change for both
    // needs a new step at the end. Versions must rise down the list, because migrate skips a step
    // numbered at or below the last one it passed: with 11 placed before 10, step 10 would never
    // run. Steps 8 and 9 give only the shared statements, which leaves both engine lists empty.
    static const std::vector<Migration> steps = {
        {1,
         {
             QStringLiteral("CREATE TABLE sources ("
                            " id TEXT PRIMARY KEY,"
                            " name TEXT NOT NULL,"
                            " sort_order INTEGER NOT NULL DEFAULT 0)"),
             QStringLiteral("CREATE TABLE packs ("
                            " id TEXT PRIMARY KEY,"
                            " source_id TEXT NOT NULL REFERENCES sources(id),"
                            " game TEXT NOT NULL DEFAULT '',"
                            " title TEXT NOT NULL DEFAULT '',"
                            " size_text TEXT NOT NULL DEFAULT '',"
                            " price_cents BIGINT NOT NULL DEFAULT 0,"
                            " published INTEGER NOT NULL DEFAULT 1,"
                            " pinned INTEGER NOT NULL DEFAULT 0,"
                            " card_redeem INTEGER NOT NULL DEFAULT 1,"
                            " member_included INTEGER NOT NULL DEFAULT 1,"
                            " parent_id TEXT,"
                            " resource_id TEXT,"
                            " resource_name TEXT,"
                            " category TEXT NOT NULL DEFAULT 'uncategorized',"
                            " description TEXT NOT NULL DEFAULT '',"
                            " video_url TEXT,"
                            " icon_url TEXT,"
                            " cover_url TEXT,"
                            " sort_order INTEGER NOT NULL DEFAULT 0,"
                            " created_at TEXT NOT NULL,"
                            " updated_at TEXT NOT NULL)"),
             QStringLiteral("CREATE INDEX packs_resource ON packs(resource_id)"),
             QStringLiteral("CREATE TABLE pack_images ("
                            " pack_id TEXT NOT NULL REFERENCES packs(id) ON DELETE CASCADE,"
                            " seq INTEGER NOT NULL,"
                            " url TEXT NOT NULL,"
                            " PRIMARY KEY (pack_id, seq))"),
             QStringLiteral("CREATE TABLE site_texts ("
                            " text_key TEXT PRIMARY KEY,"
                            " text_value TEXT NOT NULL)"),
             QStringLiteral("CREATE TABLE membership_plans ("
                            " id TEXT PRIMARY KEY,"
                            " name TEXT NOT NULL,"
                            " permanent INTEGER NOT NULL DEFAULT 0,"
                            " duration_days INTEGER NOT NULL DEFAULT 0,"
                            " price_cents BIGINT NOT NULL,"
                            " original_price_cents BIGINT,"
                            " description TEXT NOT NULL DEFAULT '',"
                            " published INTEGER NOT NULL DEFAULT 1,"
                            " sort_order INTEGER NOT NULL DEFAULT 0)"),
             QStringLiteral("CREATE TABLE releases ("
                            " platform TEXT PRIMARY KEY,"
                            " version TEXT NOT NULL,"
                            " release_url TEXT NOT NULL DEFAULT '',"
                            " notes TEXT NOT NULL DEFAULT '',"
                            " sha256 TEXT NOT NULL DEFAULT '',"
                            " mandatory INTEGER NOT NULL DEFAULT 0,"
                            " published_at TEXT NOT NULL)"),
             QStringLiteral("CREATE TABLE users ("
                            " id TEXT PRIMARY KEY,"
                            " username TEXT NOT NULL,"
                            " username_key TEXT NOT NULL UNIQUE,"
                            " password_hash TEXT NOT NULL,"
                            " member_until TEXT,"
                            " phone TEXT,"
                            " disabled INTEGER NOT NULL DEFAULT 0,"
                            " created_at TEXT NOT NULL)"),
             QStringLiteral("CREATE TABLE sessions ("
                            " token_hash TEXT PRIMARY KEY,"
                            " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                            " device_id TEXT NOT NULL DEFAULT '',"
                            " created_at TEXT NOT NULL,"
                            " revoked INTEGER NOT NULL DEFAULT 0)"),
             QStringLiteral("CREATE INDEX sessions_user ON sessions(user_id)"),
             QStringLiteral("CREATE TABLE owned_packs ("
                            " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                            " pack_id TEXT NOT NULL,"
                            " granted_at TEXT NOT NULL,"
                            " PRIMARY KEY (user_id, pack_id))"),
             QStringLiteral("CREATE TABLE account_records ("
                            " id TEXT PRIMARY KEY,"
                            " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                            " record_type TEXT NOT NULL,"
                            " status TEXT NOT NULL DEFAULT '',"
                            " title TEXT NOT NULL DEFAULT '',"
                            " amount_cents BIGINT,"
                            " permanent INTEGER NOT NULL DEFAULT 0,"
                            " months INTEGER,"
                            " hidden INTEGER NOT NULL DEFAULT 0,"
                            " created_at TEXT NOT NULL)"),
             QStringLiteral("CREATE INDEX account_records_user ON account_records(user_id)"),
             QStringLiteral("CREATE TABLE tickets ("
                            " id TEXT PRIMARY KEY,"
                            " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                            " subject TEXT NOT NULL,"
                            " detail TEXT NOT NULL,"
                            " state TEXT NOT NULL,"
                            " deleted INTEGER NOT NULL DEFAULT 0,"
                            " created_at TEXT NOT NULL)"),
             QStringLiteral("CREATE INDEX tickets_user ON tickets(user_id)"),
             QStringLiteral("CREATE TABLE ticket_messages ("
                            " ticket_id TEXT NOT NULL REFERENCES tickets(id) ON DELETE CASCADE,"
                            " seq INTEGER NOT NULL,"
                            " author_type TEXT NOT NULL,"
                            " body TEXT NOT NULL DEFAULT '',"
                            " image_data TEXT,"
                            " created_at TEXT NOT NULL,"
                            " PRIMARY KEY (ticket_id, seq))"),
             QStringLiteral("CREATE TABLE login_failures ("
                            " name_key TEXT PRIMARY KEY,"
                            " failures INTEGER NOT NULL,"
                            " last_failure_at TEXT NOT NULL)"),
             QStringLiteral("CREATE TABLE settings ("
                            " setting_key TEXT PRIMARY KEY,"
                            " setting_value TEXT NOT NULL)"),
         },
         {},
         {}},
        {2,
         {
             // Back-off times in milliseconds; old streaks are pruned by it.
             QStringLiteral("ALTER TABLE login_failures ADD COLUMN last_failure_ms BIGINT NOT NULL DEFAULT 0"),
             QStringLiteral("CREATE INDEX login_failures_time ON login_failures(last_failure_ms)"),
             QStringLiteral("CREATE TABLE data_versions ("
                            " scope TEXT PRIMARY KEY,"
                            " version BIGINT NOT NULL)"),
             QStringLiteral(
                 "INSERT INTO data_versions (scope, version) VALUES ('catalog', 1), ('texts', 1), ('plans', 1)"),
         },
         sqliteVersionTriggers(),
         postgresVersionTriggers()},
        {3,
         {
             // The netdisk stand-in: stored files and the shares that name them.
             QStringLiteral("CREATE TABLE netdisk_files ("
                            " file_id TEXT PRIMARY KEY,"
                            " file_name TEXT NOT NULL,"
                            " bytes BIGINT NOT NULL,"
                            " sha256 TEXT NOT NULL DEFAULT '',"
                            " storage_path TEXT NOT NULL,"
                            " created_at TEXT NOT NULL)"),
             QStringLiteral("CREATE TABLE netdisk_shares ("
                            " share_id TEXT PRIMARY KEY,"
                            " access_code TEXT NOT NULL,"
                            " file_id TEXT NOT NULL,"
                            " revoked INTEGER NOT NULL DEFAULT 0,"
                            " created_at TEXT NOT NULL)"),
             // A pack's files as linked by the administrator, in download order.
             QStringLiteral("CREATE TABLE pack_files ("
                            " pack_id TEXT NOT NULL REFERENCES packs(id) ON DELETE CASCADE,"
                            " seq INTEGER NOT NULL,"
                            " object_key TEXT NOT NULL,"
                            " file_name TEXT NOT NULL DEFAULT '',"
                            " bytes BIGINT,"
                            " PRIMARY KEY (pack_id, seq))"),
             QStringLiteral("ALTER TABLE packs ADD COLUMN archive_password TEXT"),
             QStringLiteral("CREATE TABLE download_tasks ("
                            " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                            " request_id TEXT NOT NULL,"
                            " pack_id TEXT NOT NULL,"
                            " fingerprint TEXT NOT NULL DEFAULT '',"
                            " starts INTEGER NOT NULL DEFAULT 1,"
                            " created_at TEXT NOT NULL,"
                            " last_started_at TEXT NOT NULL,"
                            " PRIMARY KEY (user_id, request_id))"),
             QStringLiteral("CREATE INDEX download_tasks_time ON download_tasks(created_at)"),
         },
         {},
         {}},
        {4,
         {
             // Orders; a membership order keeps the plan's term as it was sold.
             QStringLiteral("CREATE TABLE orders ("
                            " id TEXT PRIMARY KEY,"
                            " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                            " kind TEXT NOT NULL,"
                            " plan_id TEXT,"
                            " pack_id TEXT,"
                            " title TEXT NOT NULL DEFAULT '',"
                            " amount_cents BIGINT NOT NULL,"
                            " duration_days INTEGER NOT NULL DEFAULT 0,"
                            " permanent INTEGER NOT NULL DEFAULT 0,"
                            " status TEXT NOT NULL,"
                            " payment_id TEXT,"
                            " trade_no TEXT,"
                            " hidden INTEGER NOT NULL DEFAULT 0,"
                            " created_at TEXT NOT NULL,"
                            " paid_at TEXT)"),
             QStringLiteral("CREATE INDEX orders_user ON orders(user_id)"),
             // The payment service stand-in's own book.
             QStringLiteral("CREATE TABLE stand_in_payments ("
                            " payment_id TEXT PRIMARY KEY,"
                            " order_id TEXT NOT NULL,"
                            " subject TEXT NOT NULL DEFAULT '',"
                            " amount_cents BIGINT NOT NULL,"
                            " notify_url TEXT NOT NULL,"
                            " status TEXT NOT NULL,"
                            " trade_no TEXT,"
                            " created_at TEXT NOT NULL,"
                            " paid_at TEXT)"),
             QStringLiteral("CREATE INDEX stand_in_payments_order ON stand_in_payments(order_id)"),
         },
         {},
         {}},
        {5,
         {
             // A paid order that granted nothing (already owned, already
             // permanent): the money has to go back.
             QStringLiteral("ALTER TABLE orders ADD COLUMN refund_due INTEGER NOT NULL DEFAULT 0"),
             QStringLiteral("CREATE INDEX orders_refund_due ON orders(refund_due)"),
         },
         {},
         {}},
        {6,
         {
             // Administrators: apart from users, with tokens of their own.
             QStringLiteral("CREATE TABLE administrators ("
                            " id TEXT PRIMARY KEY,"
                            " username TEXT NOT NULL,"
                            " username_key TEXT NOT NULL UNIQUE,"
                            " password_hash TEXT NOT NULL,"
                            " created_at TEXT NOT NULL)"),
             QStringLiteral("CREATE TABLE admin_tokens ("
                            " token_hash TEXT PRIMARY KEY,"
                            " admin_id TEXT NOT NULL REFERENCES administrators(id) ON DELETE CASCADE,"
                            " created_ms BIGINT NOT NULL,"
                            " expires_ms BIGINT NOT NULL,"
                            " revoked INTEGER NOT NULL DEFAULT 0)"),
             QStringLiteral("CREATE INDEX admin_tokens_admin ON admin_tokens(admin_id)"),
             // One row at most: whoever claims it made the first administrator.
             QStringLiteral("CREATE TABLE admin_setup ("
                            " slot INTEGER PRIMARY KEY CHECK (slot = 1),"
                            " admin_id TEXT NOT NULL,"
                            " claimed_at TEXT NOT NULL)"),
             // Releases keep their history; the newest per platform is current.
             QStringLiteral("ALTER TABLE releases RENAME TO releases_before_history"),
         },
         {
             QStringLiteral("CREATE TABLE admin_audit ("
                            " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                            " admin_id TEXT,"
                            " admin_name TEXT NOT NULL DEFAULT '',"
                            " action TEXT NOT NULL,"
                            " target TEXT NOT NULL DEFAULT '',"
                            " summary TEXT NOT NULL DEFAULT '',"
                            " address TEXT NOT NULL DEFAULT '',"
                            " at TEXT NOT NULL,"
                            " at_ms BIGINT NOT NULL)"),
             QStringLiteral("CREATE TABLE releases ("
                            " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                            " platform TEXT NOT NULL,"
                            " version TEXT NOT NULL,"
                            " release_url TEXT NOT NULL DEFAULT '',"
                            " notes TEXT NOT NULL DEFAULT '',"
                            " sha256 TEXT NOT NULL DEFAULT '',"
                            " mandatory INTEGER NOT NULL DEFAULT 0,"
                            " published_by TEXT,"
                            " published_at TEXT NOT NULL)"),
             QStringLiteral("INSERT INTO releases (platform, version, release_url, notes, sha256, mandatory, published_at)"
                            " SELECT platform, version, release_url, notes, sha256, mandatory, published_at"
                            " FROM releases_before_history"),
             QStringLiteral("DROP TABLE releases_before_history"),
             QStringLiteral("CREATE INDEX releases_platform ON releases(platform, id)"),
         },
         {
             // The renamed table keeps its key's index name, which the new one needs.
             QStringLiteral("ALTER INDEX releases_pkey RENAME TO releases_before_history_pkey"),
             QStringLiteral("CREATE TABLE admin_audit ("
                            " id BIGSERIAL PRIMARY KEY,"
                            " admin_id TEXT,"
                            " admin_name TEXT NOT NULL DEFAULT '',"
                            " action TEXT NOT NULL,"
                            " target TEXT NOT NULL DEFAULT '',"
                            " summary TEXT NOT NULL DEFAULT '',"
                            " address TEXT NOT NULL DEFAULT '',"
                            " at TEXT NOT NULL,"
                            " at_ms BIGINT NOT NULL)"),
             QStringLiteral("CREATE TABLE releases ("
                            " id BIGSERIAL PRIMARY KEY,"
                            " platform TEXT NOT NULL,"
                            " version TEXT NOT NULL,"
                            " release_url TEXT NOT NULL DEFAULT '',"
                            " notes TEXT NOT NULL DEFAULT '',"
                            " sha256 TEXT NOT NULL DEFAULT '',"
                            " mandatory INTEGER NOT NULL DEFAULT 0,"
                            " published_by TEXT,"
                            " published_at TEXT NOT NULL)"),
             QStringLiteral("INSERT INTO releases (platform, version, release_url, notes, sha256, mandatory, published_at)"
                            " SELECT platform, version, release_url, notes, sha256, mandatory, published_at"
                            " FROM releases_before_history"),
             QStringLiteral("DROP TABLE releases_before_history"),
             QStringLiteral("CREATE INDEX releases_platform ON releases(platform, id)"),
         }},
        {7,
         {
             // Deleting a resource or a source archives it: orders, ownership,
             // history and files keep pointing at rows that still exist.
             QStringLiteral("ALTER TABLE packs ADD COLUMN archived INTEGER NOT NULL DEFAULT 0"),
             QStringLiteral("ALTER TABLE packs ADD COLUMN archived_at TEXT"),
             QStringLiteral("ALTER TABLE sources ADD COLUMN archived INTEGER NOT NULL DEFAULT 0"),
             QStringLiteral("ALTER TABLE sources ADD COLUMN archived_at TEXT"),
             QStringLiteral("CREATE INDEX packs_source ON packs(source_id)"),
             // Ticket pictures move out of the message rows, so reading a list
             // of messages never touches picture bytes.
             QStringLiteral("ALTER TABLE ticket_messages ADD COLUMN has_image INTEGER NOT NULL DEFAULT 0"),
             QStringLiteral("CREATE TABLE ticket_pictures ("
                            " ticket_id TEXT NOT NULL,"
                            " seq INTEGER NOT NULL,"
                            " image_data TEXT NOT NULL,"
                            " PRIMARY KEY (ticket_id, seq),"
                            " FOREIGN KEY (ticket_id, seq) REFERENCES ticket_messages(ticket_id, seq) ON DELETE CASCADE)"),
             QStringLiteral("INSERT INTO ticket_pictures (ticket_id, seq, image_data)"
                            " SELECT ticket_id, seq, image_data FROM ticket_messages"
                            " WHERE image_data IS NOT NULL AND image_data <> ''"),
             QStringLiteral("UPDATE ticket_messages SET has_image = 1, image_data = NULL"
                            " WHERE image_data IS NOT NULL AND image_data <> ''"),
             QStringLiteral("UPDATE ticket_messages SET image_data = NULL WHERE image_data IS NOT NULL"),
             // The administrators' board: every live ticket, newest first.
             QStringLiteral("CREATE INDEX tickets_board ON tickets(deleted, created_at)"),
         },
         {},
         {}},
        // A release's Ed25519 signature (Base64), served beside its address.
        {8,
         {
             QStringLiteral("ALTER TABLE releases ADD COLUMN signature TEXT NOT NULL DEFAULT ''"),
         }},
        // A resource edited as one: its shared settings, its revision (the
        // guard against two consoles overwriting each other) and one file
        // list for all its entries. Resources never saved this way keep
        // reading their packs' own files.
        {9,
         {
             QStringLiteral("CREATE TABLE resources ("
                            " resource_key TEXT PRIMARY KEY,"
                            " revision BIGINT NOT NULL,"
                            " common_json TEXT NOT NULL DEFAULT '{}',"
                            " create_digest TEXT NOT NULL DEFAULT '',"
                            " created_at TEXT NOT NULL,"
                            " updated_at TEXT NOT NULL)"),
             QStringLiteral("CREATE TABLE resource_files ("
                            " resource_key TEXT NOT NULL REFERENCES resources(resource_key) ON DELETE CASCADE,"
                            " seq INTEGER NOT NULL,"
                            " object_key TEXT NOT NULL,"
                            " file_name TEXT NOT NULL DEFAULT '',"
                            " bytes BIGINT,"
                            " PRIMARY KEY (resource_key, seq))"),
             QStringLiteral("ALTER TABLE packs ADD COLUMN overrides_json TEXT NOT NULL DEFAULT '{}'"),
             QStringLiteral("ALTER TABLE packs ADD COLUMN resource_seq INTEGER NOT NULL DEFAULT 0"),
         }},
    };
    // The list is built on the first call and lives until the program ends, so callers may keep
    // the reference. Both engines' trigger texts are built whichever database is in use; migrate
    // picks one of them later.
    return steps;
}

// Returns the highest step recorded as applied, or 0 for a database that has none. Only the
// maximum is looked at, so a gap goes unnoticed: rows 1, 2 and 5 give 5, and migrate would then
// skip 3 and 4. The call is not purely a read, as it creates the bookkeeping table when that is
// missing.
int schemaVersion(Database& db)
{
    // This table cannot be part of a numbered step, since it has to be readable before the first
    // step is chosen. IF NOT EXISTS lets the statement run on every call and leaves recorded rows
    // alone.
    db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_migrations ("
                           " version INTEGER PRIMARY KEY,"
                           " applied_at TEXT NOT NULL)"));
    QSqlQuery q = db.exec(QStringLiteral("SELECT MAX(version) AS latest FROM schema_migrations"));
    // MAX over an empty table still yields one row, and its value is NULL. The null test is
    // therefore what turns a fresh database into version 0; q.next() alone would succeed there
    // too.
    return q.next() && !Row(q).isNull("latest") ? int(Row(q).integer("latest")) : 0;
}

// With version 6 recorded, this runs steps 7, 8 and 9 in three transactions and returns 9. A
// database already at 9 runs no step, so the call can be repeated at every start. One that records
// a higher number than the list knows, say 12, is left as it is and 12 is returned; there is no
// way down to an older schema here.
int migrate(Database& db)
{
    // Read before the first step's transaction opens, so another process may move the database on
    // in the meantime. The value serves only to skip steps known to be done; whether a remaining
    // step still has to run is asked again inside its transaction.
    int current = schemaVersion(db);
    for (const Migration& step : migrations()) {
        if (step.version <= current)
            continue;
        // Both SQLite and PostgreSQL can roll back CREATE and ALTER, so a step that never reaches
        // its commit leaves neither half its tables nor a version row. Because each step commits
        // by itself, earlier work stays: if step 8 stops half way, the database remains at 7 and
        // the next run starts again with 8.
        Transaction tx(db);
        // Another gateway process may have applied it meanwhile.
        QSqlQuery check = db.exec(QStringLiteral("SELECT 1 FROM schema_migrations WHERE version = ?"), {step.version});
        // A row here means that the step's tables and columns already exist, and running its
        // statements again would fail on the first plain CREATE TABLE or ADD COLUMN. The step is
        // then passed over, but the code below still commits and moves current forward as if it
        // had run here.
        if (!check.next()) {
            // Statements run in list order, and some steps rely on it. Step 7 copies ticket
            // pictures into ticket_pictures before it clears image_data, as the reverse would lose
            // them. It sets has_image in the same UPDATE that clears the column, because
            // afterwards nothing in the message row would tell which messages had a picture. Its
            // last UPDATE then turns the remaining empty strings into NULL.
            for (const QString& sql : step.statements)
                db.exec(sql);
            // The engine's own statements come second because they build on the shared ones. In
            // step 2 the triggers write to data_versions, which the shared list creates and fills.
            // In step 6 the shared list renames the old releases table, which frees the name; the
            // engine list then creates the new table with a generated id, copies the old rows over
            // and drops the old table. Those two lists exist because AUTOINCREMENT is SQLite's way
            // to number rows and BIGSERIAL is PostgreSQL's. A change to one usually needs its twin
            // in the other.
            for (const QString& sql : db.isPostgres() ? step.postgresStatements : step.sqliteStatements)
                db.exec(sql);
            // Recorded in the same transaction as the statements, so the version row and the
            // schema it stands for appear together. The version is the primary key, so a second
            // row for the same step is rejected instead of stored twice.
            db.exec(QStringLiteral("INSERT INTO schema_migrations (version, applied_at) VALUES (?, ?)"),
                    {step.version, nowIsoUtc()});
        }
        tx.commit();
        // Set whether the step ran here or was found already applied, so the result covers steps
        // done by another process too. The next turn compares against this number, which is why
        // the list has to be in rising order.
        current = step.version;
    }
    return current;
}

}  // namespace kestrel::gw
