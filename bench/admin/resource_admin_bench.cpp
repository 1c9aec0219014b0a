// resource_admin_bench: starts kestrel_gateway on a demo station, fills it
// beside the running process with 10,000 packs in 5,000 resources and 10,000
// tickets of which 2,000 carry a 4 MiB picture (about 11 GB of Base64 in the
// database), then reads /admin/catalog and the default page of
// /admin/tickets, and the ticket board's 20-second tick (If-None-Match).
// admin_catalog_cold_ms is the first answer after the seeding (the kept copy
// is rebuilt); admin_catalog_p99_ms the 60 answers after it.
// Then the client's side of the same home (console_client_phase.cpp).
// Prints `name value` lines. Optional argument: picture MiB (default 4).
#include "bench_gateway.h"
#include "console_client_phase.h"
#include "storage/storage.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimeZone>

#include <algorithm>
#include <cstdio>

using namespace kestrel::gw;
using kestrel::bench::p99;

namespace {

// One statement prepared once and run for many rows.
class Batch {
public:
    // A statement that can't be prepared ends the program through qFatal, so a bench never
    // measures a half-filled database because of a wrong column name.
    Batch(Database& db, const QString& sql) : q_(db.connection())
    {
        if (!q_.prepare(sql))
            qFatal("prepare failed: %s", qPrintable(q_.lastError().text()));
    }
    // Values are bound by position: `binds` must hold one value for each question mark, in the
    // order of the SQL text.
    void run(const QVariantList& binds)
    {
        for (int i = 0; i < binds.size(); ++i)
            q_.bindValue(i, binds[i]);
        if (!q_.exec())
            qFatal("insert failed: %s", qPrintable(q_.lastError().text()));
    }

private:
    QSqlQuery q_;
};

// Counts back from a fixed moment instead of the clock, so each run stores the same times. The
// quoted Z is literal text, which is right because the time is built in UTC.
QString timeAt(qint64 secondsAgo)
{
    return QDateTime::fromSecsSinceEpoch(1797000000 - secondsAgo, QTimeZone::utc())
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'"));
}

void seedPacks(Storage& storage)
{
    Database& db = storage.database();
    // All 30,000 rows, 10,000 packs and two pictures for each, go into one transaction. Committing
    // row by row would make SQLite finish a disk write for each.
    Transaction tx(db);
    // Needs at least one source in the catalogue, which the demo station's start has to have
    // provided; all packs are put under the first.
    const QString source = storage.catalog().sources().first().id;
    const QString now = timeAt(0);
    Batch pack(db, QStringLiteral("INSERT INTO packs (id, source_id, game, title, size_text, price_cents, published,"
                                  " pinned, resource_id, resource_name, category, description, cover_url, sort_order,"
                                  " created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    Batch image(db, QStringLiteral("INSERT INTO pack_images (pack_id, seq, url) VALUES (?, ?, ?)"));
    const QStringList categories = {QStringLiteral("tech"), QStringLiteral("cg"), QStringLiteral("madou"),
                                    QStringLiteral("uncategorized")};
    for (int i = 0; i < 10000; ++i) {
        const QString id = QStringLiteral("bench-%1").arg(i, 5, 10, QLatin1Char('0'));
        // Two neighbouring packs share a resource: 0 and 1 belong to resource 0, 9998 and 9999 to
        // resource 4999. Name and category are derived from the resource number, so both packs of
        // a pair agree on them.
        const int resource = i / 2;
        // Every fifth pack is unpublished, which leaves 8,000 published, and every 97th is pinned,
        // 104 in all. The order of the values follows the column list above.
        pack.run({id, source, QStringLiteral("基准游戏 %1").arg(resource), QStringLiteral("基准资源包 %1").arg(i),
                  QStringLiteral("1.2 GB"), 990, int(i % 5 != 0), int(i % 97 == 0),
                  QStringLiteral("bench-res-%1").arg(resource), QStringLiteral("基准资源 %1").arg(resource),
                  categories[resource % 4], QStringLiteral("用于测量的资源包。"),
                  QStringLiteral("/media/packs/cover.png"), 1000 + i, now, now});
        image.run({id, 0, QStringLiteral("/media/packs/a.png")});
        image.run({id, 1, QStringLiteral("/media/packs/b.png")});
    }
    tx.commit();
}

void seedTickets(Storage& storage, qsizetype pictureBytes)
{
    Database& db = storage.database();
    QByteArray raw(pictureBytes, '\0');
    // The fixed seed gives the same picture in each run.
    QRandomGenerator rng(11);
    // Fills four bytes at a time and stops before a write could pass the end. Whole MiB sizes
    // divide by four, so no tail is left unfilled.
    for (qsizetype i = 0; i + 4 <= raw.size(); i += 4)
        *reinterpret_cast<quint32*>(raw.data() + i) = rng.generate();
    // Base64 turns three bytes into four characters: 4 MiB becomes 5,592,408 characters, and 2,000
    // copies make the 11 GB. This one string is bound for all pictured tickets, so the picture is
    // encoded only once.
    const QString picture = QString::fromLatin1(raw.toBase64());
    raw.clear();

    {
        // Users are committed before any ticket, since each ticket's user_id names one of these
        // thousand.
        Transaction tx(db);
        Batch user(db, QStringLiteral("INSERT INTO users (id, username, username_key, password_hash, phone, created_at)"
                                      " VALUES (?, ?, ?, 'x', ?, ?)"));
        for (int u = 0; u < 1000; ++u) {
            const QString name = QStringLiteral("bench_user_%1").arg(u);
            user.run({QStringLiteral("bu-%1").arg(u), name, name,
                      u % 2 ? QVariant(QStringLiteral("1380000%1").arg(u, 4, 10, QLatin1Char('0'))) : sqlNullText(),
                      timeAt(0)});
        }
        tx.commit();
    }
    // Pictures in batches of 100 tickets, so one transaction never holds gigabytes.
    for (int from = 0; from < 10000; from += 100) {
        // Every fifth ticket has a picture, so a batch holds 20 of them, about 112 MB at the
        // default size.
        Transaction tx(db);
        Batch ticket(db, QStringLiteral("INSERT INTO tickets (id, user_id, subject, detail, state, created_at)"
                                        " VALUES (?, ?, ?, ?, ?, ?)"));
        Batch message(db, QStringLiteral("INSERT INTO ticket_messages (ticket_id, seq, author_type, body, has_image,"
                                         " created_at) VALUES (?, ?, ?, ?, ?, ?)"));
        Batch stored(db, QStringLiteral("INSERT INTO ticket_pictures (ticket_id, seq, image_data) VALUES (?, ?, ?)"));
        for (int i = from; i < from + 100; ++i) {
            const QString id = QStringLiteral("TKB%1").arg(i, 7, 10, QLatin1Char('0'));
            // Multiples of three stay waiting, 3,334 of the 10,000. The reply trigger in main
            // relies on this rule to pick tickets that are still open.
            const bool answered = i % 3 != 0;
            const bool pictured = i % 5 == 0;  // 2,000 of 10,000
            // Tickets lie 37 seconds apart with number 0 the newest; number 9999 is 369,963
            // seconds back, a little over four days.
            const QString at = timeAt(qint64(i) * 37);
            ticket.run({id, QStringLiteral("bu-%1").arg(i % 1000), QStringLiteral("下载问题 %1").arg(i),
                        QStringLiteral("第 %1 个分卷下载到一半停住，重试后仍然失败，请帮忙看看。").arg(i % 7 + 1),
                        answered ? QStringLiteral("已处理") : QStringLiteral("待处理"), at});
            // The has_image flag and the row in ticket_pictures come from the same `pictured`
            // value and share seq 1; they have to stay in step.
            message.run({id, 1, QStringLiteral("user"), QStringLiteral("第 %1 个分卷下载到一半停住。").arg(i % 7 + 1),
                         int(pictured), at});
            if (pictured)
                stored.run({id, 1, picture});
            if (answered)
                message.run({id, 2, QStringLiteral("admin"), QStringLiteral("已重新上传，请重试。"), 0, at});
        }
        tx.commit();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Must run before QApplication is built, which picks its platform plugin then. A value set by
    // the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const qsizetype pictureMib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 4;

    QTemporaryDir dir;
    QProcess gateway;
    const int port = kestrel::bench::startDemoGateway(gateway, dir.path());
    if (port == 0) {
        std::fprintf(stderr, "gateway did not start\n");
        return 1;
    }

    QElapsedTimer seeding;
    seeding.start();
    {
        // Opened only after the gateway has started on this directory. The block closes this
        // second connection before the first request is timed.
        Storage storage(DatabaseConfig::sqlite(dir.path() + QStringLiteral("/gateway.sqlite")));
        storage.open();
        seedPacks(storage);
        seedTickets(storage, pictureMib * 1024 * 1024);
    }
    std::printf("seed_s %.1f\n", double(seeding.elapsed()) / 1000.0);
    // Seeding takes long, and a piped stdout is buffered, so the line is pushed out before the
    // measuring starts.
    std::fflush(stdout);

    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(120, 0);
    const std::optional<std::string> token = kestrel::bench::signInDemoAdmin(client);
    if (!token) {
        std::fprintf(stderr, "sign-in failed\n");
        return 1;
    }
    const httplib::Headers auth = {{"Authorization", "Bearer " + *token}};

    // The first answer after the seeding rebuilds the kept copy; the tick
    // and every later reader get the copy.
    QElapsedTimer cold;
    cold.start();
    // No other catalogue request may come between the seeding and this one, or the cold figure
    // would time the kept copy.
    const auto first = client.Get("/admin/catalog", auth);
    const double coldMs = double(cold.nsecsElapsed()) / 1e6;
    if (!first || first->status != 200) {
        std::fprintf(stderr, "admin catalogue failed\n");
        return 1;
    }
    std::vector<double> catalogMs;
    size_t packs = 0;
    for (int i = 0; i < 60; ++i) {
        QElapsedTimer t;
        t.start();
        const auto r = client.Get("/admin/catalog", auth);
        // A failed answer is skipped and does not end the run, so the percentile covers the
        // successful ones. The time is taken before the parsing, which is done just until a pack
        // count is known.
        if (r && r->status == 200) {
            catalogMs.push_back(double(t.nsecsElapsed()) / 1e6);
            if (packs == 0)
                packs = nlohmann::json::parse(r->body)["packs"].size();
        }
    }

    std::vector<double> ticketMs;
    size_t answerBytes = 0;
    size_t listed = 0;
    // Stays -1 when no answer could be read, which sets that case apart from a list with no open
    // tickets.
    long long openCount = -1;
    std::string etag;
    for (int i = 0; i < 60; ++i) {
        QElapsedTimer t;
        t.start();
        const auto r = client.Get("/admin/tickets", auth);
        if (r && r->status == 200) {
            ticketMs.push_back(double(t.nsecsElapsed()) / 1e6);
            answerBytes = r->body.size();
            // The tag of the last good answer is what the conditional requests below send back.
            etag = r->get_header_value("ETag");
            if (listed == 0) {
                const auto answer = nlohmann::json::parse(r->body);
                listed = answer["tickets"].size();
                openCount = answer["open_count"].get<long long>();
            }
        }
    }

    std::vector<double> tickMs;
    int notModified = 0;
    httplib::Headers conditional = auth;
    // Added to a copy of the headers, so the sign-in stays in place. The tickets must not change
    // from here to the end of the loop, because a changed list is answered in full and not with
    // 304.
    conditional.emplace("If-None-Match", etag);
    for (int i = 0; i < 60; ++i) {
        QElapsedTimer t;
        t.start();
        const auto r = client.Get("/admin/tickets", conditional);
        // Only 304 answers are timed; the printed number of them shows how many of the 60 requests
        // the percentile stands on.
        if (r && r->status == 304) {
            ++notModified;
            tickMs.push_back(double(t.nsecsElapsed()) / 1e6);
        }
    }

    std::printf("admin_catalog_packs %zu\n", packs);
    std::printf("admin_catalog_cold_ms %.1f\n", coldMs);
    std::printf("admin_catalog_p99_ms %.1f\n", p99(catalogMs));
    std::printf("admin_tickets_listed %zu\n", listed);
    std::printf("admin_tickets_open_count %lld\n", openCount);
    std::printf("admin_tickets_p99_ms %.1f\n", p99(ticketMs));
    std::printf("admin_tickets_answer_kib %.1f\n", double(answerBytes) / 1024.0);
    std::printf("admin_tickets_304_p99_ms %.1f\n", p99(tickMs));
    std::printf("admin_tickets_304_answers %d\n", notModified);

    // Each reply answers a waiting ticket, so the desk's next tick reads a new page.
    const auto answer = [&](int i) {
        // Tickets whose number is a multiple of three were seeded as waiting, so i = 1 answers
        // TKB0000003 and i = 3333 the last one, TKB0009999. Beyond that there is no ticket to
        // answer.
        const nlohmann::json body = {{"ticket_id", QStringLiteral("TKB%1").arg(i * 3, 7, 10, QLatin1Char('0')).toStdString()},
                                     {"body", "已处理，请重试。"}};
        client.Post("/admin/tickets/reply", auth, body.dump(), "application/json");
    };
    // Comes after the plain HTTP figures because its replies change the ticket list, which the 304
    // loop needs to hold still. The trigger captures main's client and headers by reference, so it
    // may only be called while this call runs.
    kestrel::bench::measureConsoleClient(port, QString::fromStdString(*token), answer);

    // The gateway must have ended before the temporary directory with its database is removed.
    gateway.terminate();
    gateway.waitForFinished(10000);
    return 0;
}
