// Administrators: sign-in, first set-up, the guard over every admin route,
// the audit log, the full catalogue, release publishing and picture intake.
#include "gateway_fixture.h"

#include "admin/admin_guard.h"
#include "admin/picture_intake.h"
#include "admin/setup_key.h"
#include "auth/credentials.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>
#include <QTest>
#include <QtEndian>
#include <algorithm>
#include <map>
#include <release_signature.h>
#include <thread>
#include <zlib.h>

using namespace kestrel::gw;
using kestrel::gw::test::GatewayFixture;
using kestrel::gw::test::Listener;
using kestrel::gw::test::Reply;

namespace {

const std::string kSessionGoneBody = R"({"error":"管理员登录已失效，请重新登录。"})";
const std::string kAdminOnlyBody = R"({"error":"需要管理员权限。"})";
const std::string kHex64 = std::string(64, 'a');

Json login(const std::string& name, const std::string& password)
{
    return Json{{"username", name}, {"password", password}};
}

std::string adminSignIn(GatewayFixture& gw, const std::string& name = "demo_admin",
                        const std::string& password = "admin12345")
{
    const Reply r = gw.post("/admin/login", login(name, password));
    return r.status == 200 ? r.json.value("access_token", std::string()) : std::string();
}

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(90);
    writer.write(image);
    return out;
}

QImage picture(int w, int h, bool alpha = false)
{
    QImage image(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgba(x * 255 / w, y * 255 / h, 128, alpha ? 128 : 255));
    return image;
}

QByteArray pngChunk(const char* type, const QByteArray& data)
{
    QByteArray chunk;
    char len[4];
    qToBigEndian<quint32>(quint32(data.size()), len);
    chunk.append(len, 4);
    QByteArray body = QByteArray(type, 4) + data;
    chunk.append(body);
    char crc[4];
    qToBigEndian<quint32>(quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))), crc);
    chunk.append(crc, 4);
    return chunk;
}

// A PNG whose header claims width × height, with one tiny compressed row.
QByteArray pngHeaderOnly(quint32 width, quint32 height)
{
    QByteArray ihdr(13, '\0');
    qToBigEndian<quint32>(width, ihdr.data());
    qToBigEndian<quint32>(height, ihdr.data() + 4);
    ihdr[8] = 8;  // bit depth
    ihdr[9] = 2;  // RGB
    QByteArray raw(1 + 3 * 4, '\0');
    uLongf size = compressBound(uLong(raw.size()));
    QByteArray idat(int(size), '\0');
    compress(reinterpret_cast<Bytef*>(idat.data()), &size, reinterpret_cast<const Bytef*>(raw.constData()),
             uLong(raw.size()));
    idat.resize(int(size));
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", idat) +
           pngChunk("IEND", {});
}

Json imageBody(const QByteArray& bytes, const std::string& kind = "cover", const std::string& name = "x.png")
{
    return Json{{"pack_id", "pk-neon-story"},
                {"kind", kind},
                {"file_name", name},
                {"data_base64", bytes.toBase64().toStdString()}};
}

Json windowsRelease(const std::string& version = "0.10.50")
{
    return Json{{"version", version},
                {"release_url", "https://downloads.example/kestrel-" + version + ".exe"},
                {"notes", "修复若干问题"},
                {"sha256", kHex64},
                {"platform", "windows"},
                {"mandatory", false}};
}

// Row counts of the tables an admin route may change, and the uploaded files.
QString stateOf(GatewayFixture& gw)
{
    QStringList parts;
    for (const char* table : {"releases", "admin_audit", "packs", "sources", "administrators", "admin_tokens",
                              "resources", "resource_files",
                              "users", "sessions", "settings", "packs WHERE archived = 0 AND published = 1",
                              "packs WHERE pinned = 1", "packs WHERE category = 'cg'", "sources WHERE archived = 0",
                              "tickets WHERE deleted = 0", "tickets WHERE state = '已处理'", "ticket_messages"}) {
        QSqlQuery q = gw.storage().database().exec(QStringLiteral("SELECT COUNT(*) AS n FROM %1").arg(QString::fromUtf8(table)));
        q.next();
        parts << QStringLiteral("%1=%2").arg(table).arg(q.value(0).toLongLong());
    }
    parts << QStringLiteral("uploads=%1").arg(QDir(gw.mediaDir() + QStringLiteral("/uploads")).count());
    return parts.join(QLatin1Char(' '));
}

// A station without any administrator, whose set-up credential is `key`.
void withoutAdministrators(GatewayFixture& gw, const QString& key)
{
    Database& db = gw.storage().database();
    db.exec(QStringLiteral("DELETE FROM admin_tokens"));
    db.exec(QStringLiteral("DELETE FROM administrators"));
    db.exec(QStringLiteral("DELETE FROM admin_setup"));
    rememberAdminSetupKey(gw.storage(), key);
}

}  // namespace

class GatewayAdminTest : public QObject {
    Q_OBJECT

    std::unique_ptr<GatewayFixture> gw;

private slots:
    void init()
    {
        gw = std::make_unique<GatewayFixture>();
        QString error;
        QVERIFY2(gw->start(&error), qPrintable(error));
    }

    void cleanup() { gw.reset(); }

    void signInAndUnknownNameLookTheSame()
    {
        const std::string token = adminSignIn(*gw);
        QVERIFY(!token.empty());
        QCOMPARE(gw->get("/admin/catalog", token).status, 200);
        // Several tokens per administrator: an earlier one stays valid.
        const std::string second = adminSignIn(*gw);
        QVERIFY(!second.empty() && second != token);
        QCOMPARE(gw->get("/admin/catalog", token).status, 200);

        const Reply wrong = gw->post("/admin/login", login("demo_admin", "wrong-password"));
        const Reply unknown = gw->post("/admin/login", login("nobody_here", "wrong-password"));
        const Reply malformed = gw->post("/admin/login", login("../etc", "wrong-password"));
        QCOMPARE(wrong.status, 401);
        QCOMPARE(unknown.status, 401);
        QCOMPARE(malformed.status, 401);
        QCOMPARE(unknown.body, wrong.body);
        QCOMPARE(malformed.body, wrong.body);
        // A user's password is no administrator's, nor the reverse.
        QCOMPARE(gw->post("/admin/login", login("demo_member", "member123")).status, 401);
        QCOMPARE(gw->post("/auth/login", login("demo_admin", "admin12345")).status, 401);
    }

    void loginBodiesOfWrongTypes_data()
    {
        QTest::addColumn<QString>("body");
        QTest::newRow("number name") << R"({"username":12,"password":"admin12345"})";
        QTest::newRow("array password") << R"({"username":"demo_admin","password":["x"]})";
        QTest::newRow("missing password") << R"({"username":"demo_admin"})";
        QTest::newRow("not an object") << R"(["demo_admin","admin12345"])";
        QTest::newRow("huge password") << QStringLiteral(R"({"username":"demo_admin","password":"%1"})")
                                              .arg(QString(5000, QLatin1Char('p')));
    }
    void loginBodiesOfWrongTypes()
    {
        QFETCH(QString, body);
        const Reply r = gw->post("/admin/login", body.toStdString());
        QCOMPARE(r.status, 400);
        QVERIFY(r.isJsonError());
    }

    void adminBackOffHasItsOwnKeys()
    {
        int status = 0;
        for (int i = 0; i < 6 && status != 429; ++i)
            status = gw->post("/admin/login", login("demo_admin", "wrong-password")).status;
        QCOMPARE(status, 429);
        // The same name's user sign-in is not held back by it ...
        QCOMPARE(gw->post("/auth/login", login("demo_admin", "whatever1")).status, 401);
        // ... nor another administrator name.
        QCOMPARE(gw->post("/admin/login", login("demo_admin2", "wrong-password")).status, 401);
        gw->advanceClock(20 * 60 * 1000);
        QVERIFY(!adminSignIn(*gw).empty());
    }

    // Every recorded admin route: no token, a malformed one, a random one,
    // an expired one and a revoked one answer 401; a user's token 403; and
    // nothing changes.
    void guardOverEveryRecordedRoute_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        const auto routes = AdminRoutes::recorded();
        QVERIFY(routes.size() >= 3);
        // The console's own calls are among them, so none escapes the walk.
        for (const char* path : {"/admin/catalog", "/admin/resource/state", "/admin/resource/delete", "/admin/source",
                                 "/admin/source/delete", "/admin/resources/category", "/admin/tickets",
                                 "/admin/tickets/reply", "/admin/tickets/delete", "/admin/resource",
                                 "/admin/resource/save", "/admin/feijipan/inspect"}) {
            QVERIFY2(std::any_of(routes.begin(), routes.end(), [&](const RecordedAdminRoute& r) { return r.path == path; }),
                     path);
        }
        for (const RecordedAdminRoute& r : routes)
            QTest::newRow((r.method + " " + r.path).c_str()) << QString::fromStdString(r.method)
                                                             << QString::fromStdString(r.path);
    }
    void guardOverEveryRecordedRoute()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        const std::string p = path.toStdString();
        const std::string userToken = gw->signIn("demo_member", "member123");
        QVERIFY(!userToken.empty());
        const std::string expiring = adminSignIn(*gw);
        const std::string revoked = adminSignIn(*gw);
        QVERIFY(gw->storage().admins().revokeToken(tokenHash(QString::fromStdString(revoked))));
        const QString before = stateOf(*gw);

        // A body that would do something if it got through.
        QSqlQuery open = gw->storage().database().exec(
            QStringLiteral("SELECT id FROM tickets WHERE deleted = 0 AND state <> '已处理' LIMIT 1"));
        const std::string ticketId = open.next() ? open.value(0).toString().toStdString() : std::string("TK1");
        const std::map<std::string, Json> acting = {
            {"/admin/image", imageBody(encoded(picture(40, 30), "PNG"))},
            {"/admin/resource/state", {{"resource_id", "res-starfall"}, {"published", false}, {"pinned", true}}},
            {"/admin/resource/delete", {{"resource_id", "res-starfall"}}},
            {"/admin/source", {{"id", "guard-made"}, {"name", "不该出现"}}},
            {"/admin/source/delete", {{"id", "steam"}}},
            {"/admin/resources/category", {{"category", "cg"}, {"resource_ids", {"res-starfall"}}}},
            {"/admin/tickets/reply", {{"ticket_id", ticketId}, {"body", "不该出现"}}},
            {"/admin/tickets/delete", {{"ticket_id", ticketId}}},
            {"/admin/resource/save",
             {{"resource_id", "p1"},
              {"common",
               {{"category", "cg"}, {"name", "不该出现"}, {"title", "不该出现"}, {"size", ""}, {"price", 1}}},
              {"platforms", Json::array({{{"source", "steam"}, {"game", "不该出现"}}})},
              {"files", Json::array()}}},
            {"/admin/feijipan/inspect", {{"url", "https://share.feijipan.local/s/abcd"}, {"code", "x"}}},
        };
        const auto found = acting.find(p);
        const std::string body = found != acting.end() ? found->second.dump() : windowsRelease("9.9.9").dump();
        auto send = [&](const httplib::Headers& headers) {
            return method == QLatin1String("GET") ? gw->get(p, {}, headers) : gw->post(p, body, {}, headers);
        };
        struct Case {
            const char* what;
            httplib::Headers headers;
            int status;
            const std::string* answer;
        };
        const std::vector<Case> cases = {
            {"no header", {}, 401, &kSessionGoneBody},
            {"Basic", {{"Authorization", "Basic ZGVtb19hZG1pbjphZG1pbjEyMzQ1"}}, 401, &kSessionGoneBody},
            {"empty bearer", {{"Authorization", "Bearer "}}, 401, &kSessionGoneBody},
            {"random", {{"Authorization", "Bearer " + newAccessToken().toStdString()}}, 401, &kSessionGoneBody},
            {"huge", {{"Authorization", "Bearer " + std::string(4000, 'A')}}, 401, &kSessionGoneBody},
            {"revoked", {{"Authorization", "Bearer " + revoked}}, 401, &kSessionGoneBody},
            {"user token", {{"Authorization", "Bearer " + userToken}}, 403, &kAdminOnlyBody},
            {"no CORS", {{"Authorization", "Bearer " + userToken}, {"Origin", "https://evil.example"}}, 403,
             &kAdminOnlyBody},
        };
        for (const Case& c : cases) {
            const Reply r = send(c.headers);
            QVERIFY2(r.status == c.status, c.what);
            QVERIFY2(r.body == *c.answer, c.what);
            for (const auto& [name, value] : r.headers)
                QVERIFY2(QString::fromStdString(name).startsWith(QLatin1String("Access-Control"), Qt::CaseInsensitive) ==
                             false,
                         c.what);
        }
        // Expired: the clock past the token's life.
        gw->advanceClock(12LL * 3600 * 1000 + 1000);
        const Reply late = send({{"Authorization", "Bearer " + expiring}});
        QCOMPARE(late.status, 401);
        QCOMPARE(late.body, kSessionGoneBody);
        QCOMPARE(stateOf(*gw), before);
    }

    void tokenLivesAsLongAsConfigured()
    {
        const std::string token = adminSignIn(*gw);
        gw->advanceClock(12LL * 3600 * 1000 - 5000);
        QCOMPARE(gw->get("/admin/catalog", token).status, 200);
        gw->advanceClock(10000);
        QCOMPARE(gw->get("/admin/catalog", token).status, 401);
        QVERIFY(!adminSignIn(*gw).empty());
    }

    void bootstrap_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("status");
        QTest::newRow("no credential") << QString() << "ops_admin" << "ops-password" << 403;
        QTest::newRow("wrong credential") << "demo-setup-kez" << "ops_admin" << "ops-password" << 403;
        QTest::newRow("bad name") << "demo-setup-key" << "ops admin" << "ops-password" << 400;
        QTest::newRow("name with newline") << "demo-setup-key" << "ops_admin\n" << "ops-password" << 400;
        QTest::newRow("short password") << "demo-setup-key" << "ops_admin" << "1234567" << 400;
        QTest::newRow("eight characters") << "demo-setup-key" << "ops_admin" << "12345678" << 201;
    }
    void bootstrap()
    {
        QFETCH(QString, header);
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(int, status);
        withoutAdministrators(*gw, QStringLiteral("demo-setup-key"));
        httplib::Headers headers;
        if (!header.isEmpty())
            headers.emplace("X-Quill-Admin-Token", header.toStdString());
        const Reply r = gw->post("/admin/bootstrap", login(name.toStdString(), password.toStdString()).dump(), {},
                                 headers);
        QCOMPARE(r.status, status);
        const auto keyHash = gw->storage().settings().setting(QStringLiteral("admin_setup_key_hash"));
        if (status != 201) {
            QVERIFY(r.isJsonError());
            QVERIFY(!gw->storage().admins().anyAdmin());
            QVERIFY(keyHash.has_value());
            return;
        }
        const std::string token = r.json.value("access_token", std::string());
        QCOMPARE(gw->get("/admin/catalog", token).status, 200);
        QVERIFY(!keyHash.has_value());
        // Set-up is over, whatever is presented; a restart with the same key
        // does not bring the credential back.
        QCOMPARE(gw->post("/admin/bootstrap", login("second_admin", "12345678").dump(), {},
                          {{"X-Quill-Admin-Token", "demo-setup-key"}})
                     .status,
                 409);
        rememberAdminSetupKey(gw->storage(), QStringLiteral("demo-setup-key"));
        QVERIFY(!gw->storage().settings().setting(QStringLiteral("admin_setup_key_hash")));
        QCOMPARE(gw->storage().admins().adminByName(QStringLiteral("second_admin")).has_value(), false);
    }

    void bootstrapBacksOff()
    {
        withoutAdministrators(*gw, QStringLiteral("demo-setup-key"));
        int status = 0;
        for (int i = 0; i < 6 && status != 429; ++i)
            status = gw->post("/admin/bootstrap", login("ops_admin", "12345678").dump(), {},
                              {{"X-Quill-Admin-Token", "guess-" + std::to_string(i)}})
                         .status;
        QCOMPARE(status, 429);
        // Even the right credential waits out the back-off.
        QCOMPARE(gw->post("/admin/bootstrap", login("ops_admin", "12345678").dump(), {},
                          {{"X-Quill-Admin-Token", "demo-setup-key"}})
                     .status,
                 429);
        gw->advanceClock(20 * 60 * 1000);
        QCOMPARE(gw->post("/admin/bootstrap", login("ops_admin", "12345678").dump(), {},
                          {{"X-Quill-Admin-Token", "demo-setup-key"}})
                     .status,
                 201);
    }

    void racingSetUpsMakeOneAdministrator()
    {
        withoutAdministrators(*gw, QStringLiteral("demo-setup-key"));
        constexpr int kRacers = 4;
        std::vector<int> statuses(kRacers);
        std::vector<std::thread> racers;
        for (int i = 0; i < kRacers; ++i) {
            racers.emplace_back([&, i] {
                statuses[i] = gw->post("/admin/bootstrap", login("racer_" + std::to_string(i), "12345678").dump(),
                                       {}, {{"X-Quill-Admin-Token", "demo-setup-key"}})
                                  .status;
            });
        }
        for (auto& t : racers)
            t.join();
        // One winner; the others find set-up closed or wait out the back-off
        // their parallel attempts ran into.
        QCOMPARE(std::count(statuses.begin(), statuses.end(), 201), 1);
        QCOMPARE(std::count(statuses.begin(), statuses.end(), 409) + std::count(statuses.begin(), statuses.end(), 429) + 1,
                 kRacers);
        QSqlQuery q = gw->storage().database().exec(QStringLiteral("SELECT COUNT(*) FROM administrators"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 1);
    }

    // Two storages on one database, as two processes would be: the set-up
    // slot, not a check before it, decides.
    void racingSetUpsAcrossConnections()
    {
        withoutAdministrators(*gw, QStringLiteral("demo-setup-key"));
        Storage other(DatabaseConfig::sqlite(gw->dbFile()));
        other.open();
        std::vector<int> wins(8, 0);
        std::vector<std::thread> racers;
        for (int i = 0; i < 8; ++i) {
            racers.emplace_back([&, i] {
                Storage& s = i % 2 ? other : gw->storage();
                AuditEntry audit;
                audit.action = QStringLiteral("admin.bootstrap");
                audit.atMs = 1;
                wins[i] = s.admins()
                              .bootstrapFirst(QStringLiteral("racer_%1").arg(i), QStringLiteral("x"),
                                              QStringLiteral("hash-%1").arg(i), 1000, audit)
                              .has_value();
            });
        }
        for (auto& t : racers)
            t.join();
        QCOMPARE(std::count(wins.begin(), wins.end(), 1), 1);
    }

    void auditRowsForSignInsRefusalsAndChanges()
    {
        const int before = gw->storage().admins().auditCount();
        const std::string token = adminSignIn(*gw);
        QCOMPARE(gw->post("/admin/login", login("demo_admin", "not-the-password")).status, 401);
        QCOMPARE(gw->post("/admin/update", windowsRelease(), token).status, 200);
        QCOMPARE(gw->post("/admin/update", Json{{"version", "abc"}}, token).status, 400);  // refused: no change, no row
        QCOMPARE(gw->post("/admin/image", imageBody(encoded(picture(30, 20), "PNG")), token).status, 200);
        const auto rows = gw->storage().admins().auditLog(10);
        QCOMPARE(rows.size() - 0, qsizetype(before + 4) > 10 ? 10 : rows.size());
        QCOMPARE(gw->storage().admins().auditCount(), before + 4);
        const auto last = rows.mid(rows.size() - 4);
        QCOMPARE(last[0].action, QStringLiteral("admin.login"));
        QCOMPARE(last[0].adminName, QStringLiteral("demo_admin"));
        QCOMPARE(last[1].action, QStringLiteral("admin.login.refused"));
        QCOMPARE(last[2].action, QStringLiteral("update.publish"));
        QCOMPARE(last[2].adminName, QStringLiteral("demo_admin"));
        QCOMPARE(last[2].target, QStringLiteral("windows"));
        QCOMPARE(last[3].action, QStringLiteral("image.upload"));
        QCOMPARE(last[3].target, QStringLiteral("pk-neon-story"));
        for (const AuditEntry& e : rows) {
            QVERIFY(!e.address.isEmpty());
            QVERIFY(!e.at.isEmpty());
            const QString all = e.adminName + e.action + e.target + e.summary;
            QVERIFY(!all.contains(QLatin1String("admin12345")));
            QVERIFY(!all.contains(QLatin1String("not-the-password")));
            QVERIFY(!all.contains(QString::fromStdString(token)));
            QVERIFY(e.summary.size() < 400);  // no picture bytes
        }
    }

    void auditCommandPrintsTheLog()
    {
        const std::string token = adminSignIn(*gw);
        QCOMPARE(gw->post("/admin/update", windowsRelease(), token).status, 200);
        QProcess audit;
        audit.start(QStringLiteral(KESTREL_GATEWAY_BIN),
                    {QStringLiteral("audit"), QStringLiteral("--limit"), QStringLiteral("2"), QStringLiteral("--db"),
                     gw->dbFile()});
        QVERIFY(audit.waitForFinished(30000));
        QCOMPARE(audit.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(audit.readAllStandardOutput()).trimmed().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        const QStringList first = lines[0].split(QLatin1Char('\t'));
        const QStringList second = lines[1].split(QLatin1Char('\t'));
        QCOMPARE(first.size(), 6);
        QCOMPARE(first[1], QStringLiteral("demo_admin"));
        QCOMPARE(first[2], QStringLiteral("admin.login"));
        QCOMPARE(second[2], QStringLiteral("update.publish"));
        QVERIFY(second[5].contains(QLatin1String("0.10.50")));
    }

    void adminCatalogHasEveryPackAndSource()
    {
        CatalogStore& catalog = gw->storage().catalog();
        catalog.setPackPublished(QStringLiteral("pk-tidal-cg"), false);
        catalog.upsertSource(SourceRecord{QStringLiteral("empty-source"), QStringLiteral("空的来源"), 99});
        const std::string token = adminSignIn(*gw);
        const Reply admin = gw->get("/admin/catalog", token);
        QCOMPARE(admin.status, 200);
        QCOMPARE(admin.json["packs"].size(), size_t(catalog.packs(true).size()));
        QTRY_VERIFY(gw->get("/catalog").json["packs"].size() < admin.json["packs"].size());
        bool unpublished = false;
        for (const Json& p : admin.json["packs"]) {
            if (p["id"] == "pk-tidal-cg")
                unpublished = p["published"] == false;
        }
        QVERIFY(unpublished);
        // Same shape as the public list.
        const Json publicPack = gw->get("/catalog").json["packs"][0];
        for (const Json& p : admin.json["packs"]) {
            if (p["id"] != publicPack["id"])
                continue;
            QCOMPARE(QString::fromStdString(p.dump()), QString::fromStdString(publicPack.dump()));
        }
        bool empty = false;
        for (const Json& s : admin.json["sources"])
            empty = empty || (s["id"] == "empty-source" && s["name"] == "空的来源");
        QVERIFY(empty);
        QCOMPARE(admin.json["sources"].size(), catalog.sources().size());

        // The kept copy never reaches the public answer, and follows changes.
        const Reply publicList = gw->get("/catalog");
        for (const Json& p : publicList.json["packs"])
            QVERIFY(p["id"] != "pk-tidal-cg");
        catalog.setPackPublished(QStringLiteral("pk-tidal-cg"), true);
        catalog.upsertSource(SourceRecord{QStringLiteral("later-source"), QStringLiteral("后来的来源"), 100});
        const Reply after = gw->get("/admin/catalog", token);
        for (const Json& p : after.json["packs"]) {
            if (p["id"] == "pk-tidal-cg")
                QCOMPARE(p["published"], Json(true));
        }
        QCOMPARE(after.json["sources"].size(), catalog.sources().size());
        QCOMPARE(after.json["sources"].size(), admin.json["sources"].size() + 1);
    }

    void publishRules_data()
    {
        QTest::addColumn<QString>("change");  // JSON merged into a good Windows release
        QTest::addColumn<int>("status");
        QTest::newRow("good") << "{}" << 200;
        QTest::newRow("four parts") << R"({"version":"1.2.3.4"})" << 200;
        QTest::newRow("one part") << R"({"version":"2"})" << 200;
        QTest::newRow("upper-case digest") << QStringLiteral(R"({"sha256":"%1"})").arg(QString(64, 'A')) << 200;
        QTest::newRow("blanks trimmed") << R"({"version":" 0.10.51 "})" << 200;
        QTest::newRow("unknown keys ignored") << R"({"extra":{"a":[1,2]},"published_by":"x"})" << 200;
        QTest::newRow("http address") << R"({"release_url":"http://downloads.example/k.exe"})" << 400;
        QTest::newRow("relative address") << R"({"release_url":"/releases/k.exe"})" << 400;
        QTest::newRow("user info") << R"({"release_url":"https://user:pw@downloads.example/k.exe"})" << 400;
        QTest::newRow("no address") << R"({"release_url":""})" << 400;
        QTest::newRow("digest 63") << QStringLiteral(R"({"sha256":"%1"})").arg(QString(63, 'a')) << 400;
        QTest::newRow("digest not hex") << QStringLiteral(R"({"sha256":"%1"})").arg(QString(64, 'g')) << 400;
        QTest::newRow("no digest") << R"({"sha256":""})" << 400;
        QTest::newRow("mandatory windows") << R"({"mandatory":true})" << 400;
        QTest::newRow("version abc") << R"({"version":"abc"})" << 400;
        QTest::newRow("version five parts") << R"({"version":"1.2.3.4.5"})" << 400;
        QTest::newRow("version beta") << R"({"version":"1.0.0-beta"})" << 400;
        QTest::newRow("version empty") << R"({"version":""})" << 400;
        QTest::newRow("notes 5000") << QStringLiteral(R"({"notes":"%1"})").arg(QString(5000, QChar(0x4E2D))) << 200;
        QTest::newRow("notes 5001") << QStringLiteral(R"({"notes":"%1"})").arg(QString(5001, QLatin1Char('n'))) << 400;
        QTest::newRow("mandatory as text") << R"({"mandatory":"false"})" << 400;
        QTest::newRow("version as number") << R"({"version":1})" << 400;
        QTest::newRow("other platform") << R"({"platform":"ios"})" << 400;
        QTest::newRow("android mandatory") << R"({"platform":"android","mandatory":true})" << 200;
        QTest::newRow("android no digest") << R"({"platform":"android","sha256":""})" << 200;
        QTest::newRow("android bad digest") << R"({"platform":"android","sha256":"abc"})" << 400;
        QTest::newRow("android http") << R"({"platform":"android","release_url":"http://a.example/k.apk"})" << 400;
        QTest::newRow("android no version") << R"({"platform":"android","version":""})" << 400;
    }
    void publishRules()
    {
        QFETCH(QString, change);
        QFETCH(int, status);
        const std::string token = adminSignIn(*gw);
        Json body = windowsRelease();
        const Json changes = Json::parse(change.toStdString());
        for (auto it = changes.begin(); it != changes.end(); ++it)
            body[it.key()] = it.value();
        const int before = gw->storage().admins().auditCount();
        const Reply r = gw->post("/admin/update", body, token);
        QCOMPARE(r.status, status);
        const QString platform = QString::fromStdString(body["platform"].get<std::string>());
        const auto latest = gw->storage().catalog().latestRelease(platform);
        if (status == 200) {
            QVERIFY(latest);
            QCOMPARE(latest->version, QString::fromStdString(body["version"].get<std::string>()).trimmed());
            QCOMPARE(latest->sha256, latest->sha256.toLower());
            QCOMPARE(gw->storage().admins().auditCount(), before + 1);
        } else {
            QVERIFY(r.isJsonError());
            QVERIFY(!latest || latest->version != QStringLiteral("0.10.50"));
            QCOMPARE(gw->storage().admins().auditCount(), before);
        }
    }

    void releasesKeepHistoryAndLatestAnswersTheNewest()
    {
        const std::string token = adminSignIn(*gw);
        QCOMPARE(gw->post("/admin/update", windowsRelease("0.10.50"), token).status, 200);
        QCOMPARE(gw->post("/admin/update", windowsRelease("0.10.51"), token).status, 200);
        QCOMPARE(gw->post("/admin/update", windowsRelease("0.10.50"), token).status, 200);  // a step back is a choice
        const Reply latest = gw->get("/updates/latest?platform=windows");
        QCOMPARE(latest.status, 200);
        QCOMPARE(latest.json["version"], "0.10.50");
        QCOMPARE(latest.json["release_url"], "https://downloads.example/kestrel-0.10.50.exe");
        const auto history = gw->storage().catalog().releaseHistory(QStringLiteral("windows"), 10);
        QVERIFY(history.size() >= 3);
        QCOMPARE(history[1].version, QStringLiteral("0.10.51"));
        QVERIFY(!history[0].publishedBy.isEmpty());
        // Android releases do not touch the Windows answer.
        Json android = windowsRelease("2.0");
        android["platform"] = "android";
        android["mandatory"] = true;
        QCOMPARE(gw->post("/admin/update", android, token).status, 200);
        QCOMPARE(gw->get("/updates/latest").json["version"], "0.10.50");
        QCOMPARE(gw->get("/updates/latest?platform=android").json["mandatory"], true);
    }

    void pictureTypesAreTakenFromTheBytes_data()
    {
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("png") << QByteArray("PNG") << "png";
        QTest::newRow("jpeg") << QByteArray("JPEG") << "jpg";
        QTest::newRow("gif") << QByteArray("GIF") << "gif";
        QTest::newRow("webp") << QByteArray("WEBP") << "webp";
    }
    void pictureTypesAreTakenFromTheBytes()
    {
        QFETCH(QByteArray, format);
        QFETCH(QString, suffix);
        if (!QImageReader::supportedImageFormats().contains(format.toLower()))
            QSKIP("no Qt image plug-in for this format here");
        QByteArray bytes;
        if (format == "GIF") {
            // Qt writes no GIF: the smallest valid one, 1 × 1.
            bytes = QByteArray::fromHex("47494638396101000100800000000000ffffff21f90401000000002c00000000010001"
                                        "0000020144003b");
        } else {
            bytes = encoded(picture(64, 48), format.constData());
        }
        const std::string token = adminSignIn(*gw);
        // The name says PNG whatever it is: the bytes decide.
        const Reply r = gw->post("/admin/image", imageBody(bytes, "gallery", "photo.png"), token);
        QCOMPARE(r.status, 200);
        const QString url = QString::fromStdString(r.json["url"].get<std::string>());
        QVERIFY(url.startsWith(QString::fromStdString(gw->base()) + QStringLiteral("/media/uploads/")));
        QVERIFY2(url.endsWith(QLatin1Char('.') + suffix), qPrintable(url));
        const QString hash = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        QVERIFY(url.contains(hash));
        const Reply served = gw->get(url.mid(QString::fromStdString(gw->base()).size()).toStdString());
        QCOMPARE(served.status, 200);
        QCOMPARE(QByteArray::fromStdString(served.body), bytes);
    }

    void picturesRefused_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("status");
        const QByteArray png = encoded(picture(40, 30), "PNG");
        const QString b64 = QString::fromLatin1(png.toBase64());
        auto with = [](const QString& kind, const QString& data) {
            return QStringLiteral(R"({"pack_id":"p","kind":"%1","file_name":"a.png","data_base64":"%2"})")
                .arg(kind, data);
        };
        QTest::newRow("kind banner") << with(QStringLiteral("banner"), b64) << 400;
        QTest::newRow("kind as number") << QStringLiteral(R"({"kind":1,"data_base64":"%1"})").arg(b64) << 400;
        QTest::newRow("data as array") << R"({"kind":"cover","data_base64":["x"]})" << 400;
        QTest::newRow("pack_id as object") << QStringLiteral(R"({"pack_id":{},"kind":"cover","data_base64":"%1"})")
                                                  .arg(b64)
                                           << 400;
        QTest::newRow("no data") << R"({"kind":"cover"})" << 400;
        QTest::newRow("no padding") << with(QStringLiteral("cover"), b64.left(b64.size() - 1).remove(QLatin1Char('=')))
                                    << 400;
        QTest::newRow("line breaks") << with(QStringLiteral("cover"), b64.left(8) + QStringLiteral("\\n") + b64.mid(8))
                                     << 400;
        QTest::newRow("url-safe letters") << with(QStringLiteral("cover"), QString(b64).replace(QLatin1Char('+'), QLatin1Char('-')).replace(QLatin1Char('/'), QLatin1Char('_')))
                                          << (b64.contains(QLatin1Char('+')) || b64.contains(QLatin1Char('/')) ? 400 : 200);
        QTest::newRow("text file") << with(QStringLiteral("cover"), QString::fromLatin1(QByteArray("hello world!").toBase64()))
                                   << 400;
        QTest::newRow("truncated png") << with(QStringLiteral("cover"), QString::fromLatin1(png.left(png.size() / 2).toBase64()))
                                       << 400;
        QTest::newRow("over 5 MiB") << with(QStringLiteral("cover"),
                                            QString::fromLatin1(QByteArray(5 * 1024 * 1024 + 1, 'x').toBase64()))
                                    << 413;
        QTest::newRow("12001 wide") << with(QStringLiteral("cover"), QString::fromLatin1(pngHeaderOnly(12001, 10).toBase64()))
                                    << 400;
        QTest::newRow("41 megapixels") << with(QStringLiteral("cover"), QString::fromLatin1(pngHeaderOnly(6500, 6500).toBase64()))
                                       << 400;
    }
    void picturesRefused()
    {
        QFETCH(QString, body);
        QFETCH(int, status);
        const std::string token = adminSignIn(*gw);
        const QString before = stateOf(*gw);
        const Reply r = gw->post("/admin/image", body.toStdString(), token);
        QCOMPARE(r.status, status);
        if (status != 200) {
            QVERIFY(r.isJsonError());
            QCOMPARE(stateOf(*gw), before);
        }
    }

    void hugeHeaderIsRefusedBeforeDecoding()
    {
        const std::string token = adminSignIn(*gw);
        const qint64 decodes = picturesDecoded();
        const Reply r = gw->post("/admin/image", imageBody(pngHeaderOnly(20000, 20000)), token);
        QCOMPARE(r.status, 400);
        QVERIFY(QString::fromStdString(r.json["error"].get<std::string>()).contains(QLatin1String("12000")));
        QCOMPARE(picturesDecoded(), decodes);
        // A small picture does get decoded (the counter counts).
        QCOMPARE(gw->post("/admin/image", imageBody(encoded(picture(20, 20), "PNG")), token).status, 200);
        QCOMPARE(picturesDecoded(), decodes + 1);
    }

    void namesFromTheCallerNeverBecomePaths()
    {
        const std::string token = adminSignIn(*gw);
        Json body = imageBody(encoded(picture(50, 50), "JPEG"), "icon", "../../x.png");
        body["pack_id"] = "../../../etc";
        const Reply r = gw->post("/admin/image", body, token);
        QCOMPARE(r.status, 200);
        const QString url = QString::fromStdString(r.json["url"].get<std::string>());
        QVERIFY(!url.contains(QLatin1String("..")));
        QVERIFY(!url.contains(QLatin1String("x.png")));
        QVERIFY(!url.contains(QLatin1String("etc")));
        QVERIFY(url.endsWith(QLatin1String(".jpg")));  // JPEG bytes named .png
        QVERIFY(!QFile::exists(QDir(gw->mediaDir()).filePath(QStringLiteral("../../x.png"))));
        QVERIFY(!QFile::exists(QDir(gw->dataDir()).filePath(QStringLiteral("x.png"))));
        QDirIterator it(gw->mediaDir() + QStringLiteral("/uploads"), QDir::Files);
        while (it.hasNext())
            QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}\\.(png|jpg|gif|webp)$"))
                        .match(QFileInfo(it.next()).fileName())
                        .hasMatch());
    }

    void largePicturesAreScaled_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("alpha");
        QTest::addColumn<QSize>("stored");
        QTest::newRow("icon 1024") << "icon" << 1024 << 768 << false << QSize(512, 384);
        QTest::newRow("icon 512 kept") << "icon" << 512 << 300 << false << QSize(512, 300);
        QTest::newRow("cover 3000") << "cover" << 3000 << 1000 << false << QSize(1920, 640);
        QTest::newRow("gallery tall, alpha") << "gallery" << 400 << 2400 << true << QSize(320, 1920);
        QTest::newRow("cover 1920 kept") << "cover" << 1920 << 1080 << false << QSize(1920, 1080);
    }
    void largePicturesAreScaled()
    {
        QFETCH(QString, kind);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, alpha);
        QFETCH(QSize, stored);
        const std::string token = adminSignIn(*gw);
        const QByteArray bytes = encoded(picture(width, height, alpha), alpha ? "PNG" : "JPEG");
        const Reply r = gw->post("/admin/image", imageBody(bytes, kind.toStdString()), token);
        QCOMPARE(r.status, 200);
        const std::string url = r.json["url"].get<std::string>();
        const Reply served = gw->get(url.substr(gw->base().size()));
        QCOMPARE(served.status, 200);
        QImage image;
        QVERIFY(image.loadFromData(QByteArray::fromStdString(served.body)));
        QCOMPARE(image.size(), stored);
        QCOMPARE(image.hasAlphaChannel(), alpha);
    }

    void pictureAddressesAreHttpsWithTls()
    {
        gw.reset();
        gw = std::make_unique<GatewayFixture>();
        QString error;
        QVERIFY2(gw->start(&error, {}, {}, Listener::Tls), qPrintable(error));
        const std::string token = adminSignIn(*gw);
        const Reply r = gw->post("/admin/image", imageBody(encoded(picture(20, 20), "PNG")), token);
        QCOMPARE(r.status, 200);
        QVERIFY(r.json["url"].get<std::string>().rfind("https://", 0) == 0);
    }

    // An installer of this gateway's own /releases/ must be the digest's.
    void ownReleaseAddressMustMatchItsFile()
    {
        gw.reset();
        gw = std::make_unique<GatewayFixture>();
        QString error;
        QVERIFY2(gw->start(&error, {}, {}, Listener::Tls), qPrintable(error));
        const QString releases = gw->dataDir() + QStringLiteral("/releases");
        QDir().mkpath(releases);
        QFile file(releases + QStringLiteral("/kestrel-0.10.60.exe"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("installer bytes");
        file.close();
        const std::string digest =
            QCryptographicHash::hash("installer bytes", QCryptographicHash::Sha256).toHex().toStdString();
        const std::string token = adminSignIn(*gw);
        Json body = windowsRelease("0.10.60");
        body["release_url"] = gw->base() + "/releases/kestrel-0.10.60.exe";
        QCOMPARE(gw->post("/admin/update", body, token).status, 400);  // kHex64 is not its digest
        body["release_url"] = gw->base() + "/releases/missing.exe";
        body["sha256"] = digest;
        QCOMPARE(gw->post("/admin/update", body, token).status, 400);
        body["release_url"] = gw->base() + "/releases/kestrel-0.10.60.exe";
        QCOMPARE(gw->post("/admin/update", body, token).status, 200);
        QCOMPARE(gw->get("/updates/latest").json["sha256"], digest);
    }

    void signedReleases_data()
    {
        QTest::addColumn<QString>("case_");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("good signature") << "good" << 200 << QString();
        QTest::newRow(".sig beside the installer") << "beside" << 200 << QString();
        QTest::newRow("signed for another version") << "other version" << 400 << "安装包签名无效。";
        QTest::newRow(".sig beside, for another version") << "beside, other version" << 400 << "安装包签名无效。";
        QTest::newRow("signed by another key") << "stranger" << 400 << "安装包签名无效。";
        QTest::newRow("no signature") << "none" << 400 << "缺少安装包签名。";
        QTest::newRow("not Base64") << "not base64" << 400 << "安装包签名必须是 Base64 编码的 Ed25519 签名。";
        // An installer elsewhere: only its clients can check the bytes.
        QTest::newRow("elsewhere, signed") << "elsewhere" << 200 << QString();
    }
    // A gateway told the release key refuses what its clients would refuse,
    // and serves the signature beside the address.
    void signedReleases()
    {
        QFETCH(QString, case_);
        QFETCH(int, status);
        QFETCH(QString, error);
        auto keyPair = [] {
            std::pair<std::string, std::string> pair{std::string(kestrel::release::kPublicKeyBytes, '\0'),
                                                     std::string(kestrel::release::kSecretKeyBytes, '\0')};
            crypto_sign_keypair(reinterpret_cast<unsigned char*>(pair.first.data()),
                                reinterpret_cast<unsigned char*>(pair.second.data()));
            return pair;
        };
        const auto key = keyPair(), stranger = keyPair();
        const QByteArray bytes("signed installer bytes");
        auto sign = [&](const std::string& secret, const char* version) {
            kestrel::release::ReleaseDigest digest;
            digest.add(bytes.constData(), std::size_t(bytes.size()));
            return digest.sign(secret, version, "windows");
        };

        gw.reset();
        gw = std::make_unique<GatewayFixture>();
        gw->releasePublicKeys = {key.first};
        QString error_;
        QVERIFY2(gw->start(&error_, {}, {}, Listener::Tls), qPrintable(error_));
        const QString releases = gw->dataDir() + QStringLiteral("/releases");
        QDir().mkpath(releases);
        QFile file(releases + QStringLiteral("/kestrel-0.10.60.exe"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();

        Json body = windowsRelease("0.10.60");
        body["release_url"] = gw->base() + "/releases/kestrel-0.10.60.exe";
        body["sha256"] = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
        std::string expected = sign(key.second, "0.10.60");
        if (case_ == "good") {
            body["signature"] = expected;
        } else if (case_.startsWith("beside")) {
            QFile sig(file.fileName() + ".sig");
            QVERIFY(sig.open(QIODevice::WriteOnly));
            sig.write(QByteArray::fromStdString(sign(key.second, case_ == "beside" ? "0.10.60" : "0.10.59")) + "\n");
        } else if (case_ == "other version") {
            body["signature"] = sign(key.second, "0.10.59");
        } else if (case_ == "stranger") {
            body["signature"] = sign(stranger.second, "0.10.60");
        } else if (case_ == "not base64") {
            body["signature"] = std::string(88, '*');
        } else if (case_ == "elsewhere") {
            body = windowsRelease("0.10.60");
            body["signature"] = expected = sign(stranger.second, "0.10.60");
        }
        const std::string token = adminSignIn(*gw);
        const Reply r = gw->post("/admin/update", body, token);
        QCOMPARE(r.status, status);
        const Reply latest = gw->get("/updates/latest");
        if (status == 200) {
            QCOMPARE(latest.json.value("signature", ""), expected);
        } else {
            QCOMPARE(QString::fromStdString(r.json.value("error", "")), error);
            QVERIFY(latest.status == 404 || latest.json.value("version", "") != "0.10.60");  // nothing published
        }
    }
};

QTEST_GUILESS_MAIN(GatewayAdminTest)
#include "gateway_admin_test.moc"
