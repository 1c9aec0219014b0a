// Downloads: the manifest, the start announcement and the signed addresses
// of /download-url, entitlement, the netdisk checks, and the file host.
#include "gateway_fixture.h"

#include "auth/credentials.h"
#include "netdisk/object_key.h"
#include "netdisk/url_signer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QTimeZone>
#include <QUrl>
#include <QUrlQuery>
#include <fstream>
#include <future>
#include <thread>

using namespace kestrel::gw;
using kestrel::gw::test::credentials;
using kestrel::gw::test::GatewayFixture;
using kestrel::gw::test::Reply;
using kestrel::gw::test::toReply;
using Ms = std::chrono::milliseconds;

namespace {

// What store() put on the netdisk, kept so that a test can link the file to a pack and later
// compare names, bytes and keys with the replies.
struct Stored {
    QString fileId;
    QString shareId;
    QString code;
    QString name;
    QByteArray content;
    // The key holds the share, code and file as they were when stored. A later change on the
    // netdisk, such as setShareCode, does not reach it, and netdiskProblemsAreNamed builds on that
    // mismatch.
    QString objectKey() const { return encodeObjectKey({shareId, code, fileId}); }
};

// Resident memory of this process in KiB, from the VmRSS line of /proc/self/status. The prefix has
// six characters and atol skips the blanks after it, so "VmRSS:   5120 kB" gives 5120. The result
// is 0 where the file or the line is absent.
long rssKiB()
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

}  // namespace

// Each test row gets its own gateway from init(), so a test may break shares, stop the server or
// move the clock without touching the next row. The helpers chain: store() makes a file with its
// share, link() ties files to a pack, a sign-in gives the token, urlFor() asks for a signed
// address and fetch() reads it. The gateway runs in this process, so tests also reach its storage
// and server directly.
class GatewayDownloadTest : public QObject {
    Q_OBJECT

    std::unique_ptr<GatewayFixture> gw;
    // Not reset by init(), so ids such as f1, s1x and c1 do not repeat within a run.
    int serial = 0;

    // Needs a living gateway, so it can be called only between init() and cleanup().
    QString netdiskDir() const { return gw->dataDir() + QStringLiteral("/netdisk"); }

    // A file on the netdisk stand-in, with its share.
    Stored store(const QString& name, const QByteArray& content)
    {
        // The bytes are saved under the file id, not the name, so names may repeat or hold
        // characters such as spaces. The record gets its size and SHA-256 from the same content,
        // which keeps manifest and disk in agreement until a test changes one of them.
        Stored s;
        s.fileId = QStringLiteral("f%1").arg(++serial);
        s.shareId = QStringLiteral("s%1x").arg(serial);
        s.code = QStringLiteral("c%1").arg(serial);
        s.name = name;
        s.content = content;
        QFile file(netdiskDir() + QLatin1Char('/') + s.fileId);
        // QVERIFY cannot be used here: it leaves with a bare return, and this function has to
        // return a value. qFatal ends the whole run instead.
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write a netdisk file");
        const QString sha = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
        gw->storage().netdisk().addFile({s.fileId, name, content.size(), sha, s.fileId});
        gw->storage().netdisk().addShare({s.shareId, s.code, s.fileId, false});
        return s;
    }

    void link(const QString& packId, const QList<Stored>& files)
    {
        // The order of the list is the order of file_index in /download-url. An empty list leaves
        // the pack without files, which replaces whatever was linked before.
        QList<PackFileEntry> entries;
        for (const Stored& f : files)
            entries.append({f.objectKey(), f.name, f.content.size()});
        gw->storage().netdisk().setPackFiles(packId, entries);
    }

    std::string userWith(const QString& name, const std::function<void()>& grant = {})
    {
        // The grant runs between creating the user and signing in, because it changes a user who
        // must already exist. Without a grant the function object is empty and the user gets no
        // rights beyond a plain account.
        gw->storage().users().createUser(name, hashPassword(QStringLiteral("secret12")));
        if (grant)
            grant();
        return gw->signIn(name.toStdString(), "secret12");
    }

    Reply urlFor(const std::string& token, const std::string& pack, int index = 0)
    {
        // Returns the whole reply, so refusals can be checked as well as addresses. No
        // /download/start has to come first: several tests get a 200 from this call alone.
        return gw->post("/download-url",
                        Json{{"pack_id", pack}, {"file_index", index}, {"request_id", "DL-test-1"}}.dump(), token,
                        {{"X-Kestrel-Platform", "windows"}, {"X-Kestrel-Version", "0.10.49"}});
    }

    // GET on the file host at an absolute address.
    Reply fetch(const std::string& url, const httplib::Headers& headers = {})
    {
        // No bearer token goes along: the signature in the query is what opens the file. The
        // address is split because httplib wants host and port separately from the path and query.
        const QUrl u(QString::fromStdString(url));
        httplib::Client client(u.host().toStdString(), u.port());
        const std::string target =
            u.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded).toStdString();
        return toReply(client.Get(target.c_str(), headers));
    }

private slots:
    void init()
    {
        gw = std::make_unique<GatewayFixture>();
        QString error;
        QVERIFY2(gw->start(&error), qPrintable(error));
    }

    void cleanup() { gw.reset(); }

    // The status is expected alike from the manifest, the address and the start. In the who
    // column, plain, variant and lapsed are users the test creates; the other names are demo
    // accounts. The variant user owns pk-starfall-pc and gets its sister pack with 200 but
    // pk-tidal-cg with 403, so ownership counts for the whole resource and no further.
    void entitlementMatrix_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("pack");
        QTest::addColumn<int>("status");
        QTest::newRow("free") << "plain"
                              << "pk-pixel-sprites" << 200;
        QTest::newRow("owned") << "demo_owner"
                               << "pk-moonlit-cg" << 200;
        QTest::newRow("member") << "demo_member"
                                << "pk-neon-story" << 200;
        QTest::newRow("permanent member") << "demo_forever"
                                          << "pk-starfall-pc" << 200;
        QTest::newRow("owned variant") << "variant"
                                       << "pk-starfall-mobile" << 200;
        QTest::newRow("none") << "plain"
                              << "pk-neon-story" << 403;
        QTest::newRow("membership ended") << "lapsed"
                                          << "pk-neon-story" << 403;
        QTest::newRow("owned pack of another resource") << "variant"
                                                        << "pk-tidal-cg" << 403;
        QTest::newRow("unpublished, even for a member") << "demo_member"
                                                        << "pk-draft-unreleased" << 403;
        QTest::newRow("unknown pack") << "demo_member"
                                      << "pk-no-such" << 404;
    }

    void entitlementMatrix()
    {
        QFETCH(QString, who);
        QFETCH(QString, pack);
        QFETCH(int, status);
        // One file is linked to each known pack of the table, so a refusal cannot come from a pack
        // being empty. Only pk-no-such stays out.
        const Stored file = store(QStringLiteral("data.bin"), QByteArray(1000, 'd'));
        for (const char* id : {"pk-pixel-sprites", "pk-moonlit-cg", "pk-neon-story", "pk-starfall-pc",
                               "pk-starfall-mobile", "pk-tidal-cg", "pk-draft-unreleased"})
            link(QString::fromLatin1(id), {file});
        std::string token;
        if (who == QLatin1String("plain"))
            token = userWith(QStringLiteral("plain_user"));
        else if (who == QLatin1String("variant"))
            token = userWith(QStringLiteral("variant_user"), [this] {
                gw->storage().users().grantPack(QStringLiteral("variant_user"), QStringLiteral("pk-starfall-pc"));
            });
        else if (who == QLatin1String("lapsed"))
            token = userWith(QStringLiteral("lapsed_user"), [this] {
                // The end of membership lies one day back, so the account once had a term but has
                // none now.
                gw->storage().users().setMemberUntil(QStringLiteral("lapsed_user"),
                                                     QDateTime::currentDateTimeUtc().addDays(-1));
            });
        else
            token = gw->signIn(who.toStdString(), who == QLatin1String("demo_member")  ? "member123"
                                                  : who == QLatin1String("demo_owner") ? "owner123"
                                                                                       : "forever123");
        // A demo account added to the rows needs its own password branch above: a name that
        // matches none of them is tried with forever123.
        QVERIFY(!token.empty());

        const Reply manifest = gw->post("/download/manifest", Json{{"pack_id", pack.toStdString()}}.dump(), token);
        const Reply url = urlFor(token, pack.toStdString());
        // The fingerprint is null here, and entitled users still get 200, so a start may leave out
        // the comparison with a manifest.
        const Reply start = gw->post(
            "/download/start",
            Json{{"pack_id", pack.toStdString()}, {"request_id", "DL-x-1"}, {"fingerprint", nullptr}}.dump(), token);
        for (const Reply* r : {&manifest, &url, &start}) {
            QCOMPARE(r->status, status);
            if (status != 200)
                QVERIFY(r->isJsonError());
        }
        // Following the address to the end proves that it works, not only that one was issued: the
        // 1000 bytes stored above must come back.
        if (status == 200) {
            QCOMPARE(int(manifest.json["files"].size()), 1);
            QCOMPARE(fetch(url.json["url"]).body.size(), size_t(1000));
        }
        // Without a session nothing is answered.
        QCOMPARE(gw->post("/download/manifest", Json{{"pack_id", pack.toStdString()}}.dump()).status, 401);
        // This holds in the 403 and 404 rows too, so the session is judged before the pack.
        QCOMPARE(urlFor("not-a-token", pack.toStdString()).status, 401);
    }

    void manifestListsTheLinkedFiles()
    {
        // The two sizes, 3000 and 1234, and the two fill bytes differ, so swapped entries would
        // show in the checks below.
        const Stored a = store(QStringLiteral("Game.7z.001"), QByteArray(3000, 'a'));
        const Stored b = store(QStringLiteral("Game.7z.002"), QByteArray(1234, 'b'));
        link(QStringLiteral("pk-neon-story"), {a, b});
        gw->storage().netdisk().setArchivePassword(QStringLiteral("pk-neon-story"), QStringLiteral("own-pass"));
        const std::string token = gw->signIn("demo_member", "member123");
        const Reply r = gw->post("/download/manifest", Json{{"pack_id", "pk-neon-story"}}.dump(), token);
        QCOMPARE(r.status, 200);
        const Json& files = r.json["files"];
        QCOMPARE(int(files.size()), 2);
        QCOMPARE(QString::fromStdString(files[0]["file_name"]), QStringLiteral("Game.7z.001"));
        QCOMPARE(files[0]["bytes"].get<qint64>(), qint64(3000));
        QCOMPARE(QString::fromStdString(files[1]["object_key"]), b.objectKey());
        QVERIFY(QString::fromStdString(files[0]["object_key"]).startsWith(QLatin1String("feijipan:")));
        QCOMPARE(QString::fromStdString(files[1]["sha256"]),
                 QString::fromLatin1(QCryptographicHash::hash(b.content, QCryptographicHash::Sha256).toHex()));
        QCOMPARE(QString::fromStdString(r.json["archive_password"]), QStringLiteral("own-pass"));
        QVERIFY(r.json["fingerprint"].is_string());

        // No own password: null, so the client uses its default. No files: an empty list.
        link(QStringLiteral("pk-tidal-cg"), {});
        // A pack without files is an ordinary 200 with an empty list, not an error.
        const Reply empty = gw->post("/download/manifest", Json{{"pack_id", "pk-tidal-cg"}}.dump(), token);
        QCOMPARE(empty.status, 200);
        QVERIFY(empty.json["archive_password"].is_null());
        QCOMPARE(int(empty.json["files"].size()), 0);
    }

    // The fragment is the part of the message that names the trouble. A cancelled share, an
    // unknown share and an unreadable key give the same one, so a client cannot tell these three
    // apart.
    void netdiskProblemsAreNamed_data()
    {
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("fragment");
        QTest::newRow("share cancelled") << "revoked"
                                         << "网盘分享不可用";
        QTest::newRow("share unknown") << "unknown share"
                                       << "网盘分享不可用";
        QTest::newRow("key not decodable") << "garbled key"
                                           << "网盘分享不可用";
        QTest::newRow("access code changed") << "code"
                                             << "提取码错误";
        QTest::newRow("share points elsewhere") << "other file"
                                                << "分享文件已更换";
        QTest::newRow("file size changed") << "size"
                                           << "网盘资源大小已变化";
    }

    // Each row breaks one thing about the second file while the first stays intact. Some rows
    // change the netdisk behind an untouched entry, others change the entry's key.
    void netdiskProblemsAreNamed()
    {
        QFETCH(QString, problem);
        QFETCH(QString, fragment);
        const Stored good = store(QStringLiteral("ok.bin"), QByteArray(10, 'o'));
        Stored bad = store(QStringLiteral("bad.bin"), QByteArray(20, 'b'));
        const Stored other = store(QStringLiteral("other.bin"), QByteArray(30, 'x'));
        NetdiskStore& n = gw->storage().netdisk();
        // Built before anything is broken, so both entries hold the original share, code and size.
        // In the size row the entry goes on saying 20 bytes while the netdisk says 21.
        QList<PackFileEntry> entries = {{good.objectKey(), good.name, good.content.size()},
                                        {bad.objectKey(), bad.name, bad.content.size()}};
        if (problem == QLatin1String("revoked"))
            n.revokeShare(bad.shareId);
        else if (problem == QLatin1String("unknown share"))
            entries[1].objectKey = encodeObjectKey({QStringLiteral("nosuch"), bad.code, bad.fileId});
        else if (problem == QLatin1String("garbled key"))
            entries[1].objectKey = QStringLiteral("feijipan:!!not-base64!!");
        else if (problem == QLatin1String("code"))
            n.setShareCode(bad.shareId, QStringLiteral("newcode"));
        else if (problem == QLatin1String("other file"))
            n.setShareFile(bad.shareId, other.fileId);
        else
            n.setFileSize(bad.fileId, 21, {});
        // Has to follow the branches, since two of them rewrite entries[1] and a list saved
        // earlier would miss that.
        n.setPackFiles(QStringLiteral("pk-neon-story"), entries);

        const std::string token = gw->signIn("demo_member", "member123");
        const Reply manifest = gw->post("/download/manifest", Json{{"pack_id", "pk-neon-story"}}.dump(), token);
        // One bad file is enough to refuse the whole manifest, while /download-url below judges
        // only the index it was asked for.
        QCOMPARE(manifest.status, 409);
        QVERIFY2(QString::fromStdString(manifest.json.value("error", "")).contains(fragment), manifest.body.c_str());
        // The good file still has an address; the bad one is refused alike.
        QCOMPARE(urlFor(token, "pk-neon-story", 0).status, 200);
        const Reply url = urlFor(token, "pk-neon-story", 1);
        QCOMPARE(url.status, 409);
        QVERIFY(QString::fromStdString(url.json.value("error", "")).contains(fragment));
    }

    void oldSourcesPassTheManifestButGetNoAddress()
    {
        // The key has another prefix than the netdisk's own, and no such file exists. The manifest
        // passes it on unchanged; the refusal comes only when an address is asked for.
        gw->storage().netdisk().setPackFiles(QStringLiteral("pk-neon-story"),
                                             {{QStringLiteral("oss:legacy/a.7z"), QStringLiteral("a.7z"), 5}});
        const std::string token = gw->signIn("demo_member", "member123");
        const Reply manifest = gw->post("/download/manifest", Json{{"pack_id", "pk-neon-story"}}.dump(), token);
        QCOMPARE(manifest.status, 200);
        QCOMPARE(QString::fromStdString(manifest.json["files"][0]["object_key"]), QStringLiteral("oss:legacy/a.7z"));
        const Reply url = urlFor(token, "pk-neon-story");
        QCOMPARE(url.status, 409);
        QCOMPARE(QString::fromStdString(url.json.value("error", "")),
                 QStringLiteral("资源文件尚未迁移，请联系管理员更新资源。"));
    }

    void startIsRecordedOncePerRequest()
    {
        const Stored f = store(QStringLiteral("a.bin"), QByteArray(7, 'a'));
        link(QStringLiteral("pk-neon-story"), {f});
        const std::string token = gw->signIn("demo_member", "member123");
        const Reply manifest = gw->post("/download/manifest", Json{{"pack_id", "pk-neon-story"}}.dump(), token);
        // Kept as one object so that the retry sends exactly the same body as the first call.
        const Json start = {{"pack_id", "pk-neon-story"},
                            {"request_id", "DL-pk-neon-story-m0abc"},
                            {"fingerprint", manifest.json["fingerprint"]}};
        // The counter belongs to the request id: the second call is accepted and raises starts
        // from 1 to 2, without adding a row.
        QCOMPARE(gw->post("/download/start", start.dump(), token).json["starts"].get<int>(), 1);
        QCOMPARE(gw->post("/download/start", start.dump(), token).json["starts"].get<int>(), 2);  // a retry
        QSqlQuery q = gw->storage().database().exec(
            QStringLiteral("SELECT d.pack_id AS pack_id, u.username AS username FROM download_tasks d"
                           " JOIN users u ON u.id = d.user_id WHERE d.request_id = 'DL-pk-neon-story-m0abc'"));
        QVERIFY(q.next());
        QCOMPARE(q.value(QStringLiteral("pack_id")).toString(), QStringLiteral("pk-neon-story"));
        QCOMPARE(q.value(QStringLiteral("username")).toString(), QStringLiteral("demo_member"));
        // A second row would mean that the retry had been recorded as a download of its own.
        QVERIFY(!q.next());

        // The files changed after the manifest was read.
        gw->storage().netdisk().setPackFiles(QStringLiteral("pk-neon-story"), {});
        // The fingerprint is still that of the one-file list, but the pack is now empty, so the
        // same body that passed twice gets 409.
        const Reply stale = gw->post("/download/start", start.dump(), token);
        QCOMPARE(stale.status, 409);
        QVERIFY(QString::fromStdString(stale.json.value("error", "")).contains(QStringLiteral("分享文件已更换")));
        // One request id, one pack.
        link(QStringLiteral("pk-tidal-cg"), {f});
        Json elsewhere = start;
        // With the fingerprint null, outdated files cannot be the cause of the 409. What is left
        // is the request id, which already belongs to pk-neon-story.
        elsewhere["pack_id"] = "pk-tidal-cg";
        elsewhere["fingerprint"] = nullptr;
        QCOMPARE(gw->post("/download/start", elsewhere.dump(), token).status, 409);
    }

    // 400 is for a body of the wrong shape, 404 for a well-formed one that points at nothing. So
    // -1 and 9 give 404, being whole numbers without a file, while 0.5 and the text "0" give 400.
    void badRequestsAreRefused_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("no pack id") << "/download/manifest" << QByteArray("{}") << 400;
        QTest::newRow("pack id a number") << "/download/manifest" << QByteArray(R"({"pack_id":7})") << 400;
        // Length alone is no error of shape: 5000 letters are a proper text that matches no pack.
        QTest::newRow("long pack id") << "/download/manifest"
                                      << QByteArray(R"({"pack_id":")") + QByteArray(5000, 'p') + "\"}" << 404;
        QTest::newRow("index missing") << "/download-url" << QByteArray(R"({"pack_id":"pk-neon-story"})") << 400;
        QTest::newRow("index a text") << "/download-url"
                                      << QByteArray(R"({"pack_id":"pk-neon-story","file_index":"0"})") << 400;
        QTest::newRow("index a fraction")
            << "/download-url" << QByteArray(R"({"pack_id":"pk-neon-story","file_index":0.5})") << 400;
        QTest::newRow("index negative") << "/download-url"
                                        << QByteArray(R"({"pack_id":"pk-neon-story","file_index":-1})") << 404;
        QTest::newRow("index past the end")
            << "/download-url" << QByteArray(R"({"pack_id":"pk-neon-story","file_index":9})") << 404;
        // Twenty nines exceed the largest unsigned 64-bit number, 18446744073709551615, so the
        // value cannot be held as an integer and must not wrap round to a valid index.
        QTest::newRow("huge index") << "/download-url"
                                    << QByteArray(R"({"pack_id":"pk-neon-story","file_index":99999999999999999999})")
                                    << 400;
        QTest::newRow("request id with a slash")
            << "/download/start" << QByteArray(R"({"pack_id":"pk-neon-story","request_id":"a/b"})") << 400;
        QTest::newRow("request id missing") << "/download/start" << QByteArray(R"({"pack_id":"pk-neon-story"})") << 400;
        QTest::newRow("not an object") << "/download-url" << QByteArray("[]") << 400;
    }

    void badRequestsAreRefused()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        // One file is linked and the user is a member, so neither a missing entitlement nor an
        // empty pack can stand in for the refusal under test. Index 0 would be valid, 9 is not.
        link(QStringLiteral("pk-neon-story"), {store(QStringLiteral("a.bin"), QByteArray(5, 'a'))});
        const Reply r = gw->post(path.toStdString(), body.toStdString(), gw->signIn("demo_member", "member123"));
        QCOMPARE(r.status, status);
        QVERIFY(r.isJsonError());
    }

    void fileHostChecksItsAddresses()
    {
        const QByteArray content = QByteArray("0123456789abcdef").repeated(64);  // 1 KiB
        // The space and the Chinese characters in the name check that path and signature still
        // agree after percent-encoding.
        const Stored f = store(QStringLiteral("存档 卷.7z.001"), content);
        link(QStringLiteral("pk-neon-story"), {f});
        const std::string token = gw->signIn("demo_member", "member123");
        const Reply r = urlFor(token, "pk-neon-story");
        QCOMPARE(r.status, 200);
        const std::string url = r.json["url"];
        QVERIFY2(url.rfind("http://127.0.0.1:" + std::to_string(gw->server().filesPort()) + "/files/", 0) == 0,
                 url.c_str());
        QCOMPARE(r.json["bytes"].get<int>(), content.size());
        const auto expiresAt = QDateTime::fromString(QString::fromStdString(r.json["expires_at"]), Qt::ISODate);
        // An address lives for 600 seconds; five seconds either way allow for a slow run.
        QVERIFY(qAbs(QDateTime::currentDateTimeUtc().secsTo(expiresAt) - 600) <= 5);

        const Reply ok = fetch(url);
        QCOMPARE(ok.status, 200);
        QCOMPARE(QByteArray::fromStdString(ok.body), content);
        QCOMPARE(ok.contentType, std::string("application/octet-stream"));

        const QUrl parsed(QString::fromStdString(url));
        const QUrlQuery query(parsed);
        const qint64 expires = query.queryItemValue(QStringLiteral("expires")).toLongLong();
        QString forged = query.queryItemValue(QStringLiteral("sig"));
        // Replaces one character by a different one whatever it was: a 0 becomes 1, anything else
        // becomes 0. The length stays the same, so only the comparison of the signature can catch
        // it.
        forged[3] = forged[3] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
        const std::string host = "http://127.0.0.1:" + std::to_string(gw->server().filesPort());
        const std::string path = parsed.path(QUrl::FullyEncoded).toStdString();
        // Builds an address from its three parts, so each check below can alter one of them and
        // leave the others as issued.
        auto at = [&](const std::string& p, qint64 exp, const QString& sig) {
            return fetch(host + p + "?expires=" + std::to_string(exp) + "&sig=" + sig.toStdString());
        };
        const QString sig = query.queryItemValue(QStringLiteral("sig"));
        QCOMPARE(at(path, expires, forged).status, 403);
        QCOMPARE(at(path, expires + 3600, sig).status, 403);              // expiry moved
        QCOMPARE(at("/files/f999/other.bin", expires, sig).status, 403);  // another path
        QCOMPARE(fetch(host + path).status, 403);                         // no signature
        QCOMPARE(at(path, expires, QStringLiteral("zz")).status, 403);
        // A valid signature for a file the netdisk does not have.
        const std::string ghost = "/files/f999/ghost.bin";
        // Signed with the server's own signer, so it gets past the signature check and reaches the
        // lookup. The unsigned or wrongly signed requests above end in 403 before that.
        QCOMPARE(at(ghost, expires, QString::fromStdString(gw->server().signer().sign(ghost, expires))).status, 404);
        // Ten minutes later the address has expired.
        gw->advanceClock(601'000);
        // The clock was moved 601 000 ms, one second past the 600 second life, so the very address
        // that worked above is now refused.
        const Reply late = fetch(url);
        QCOMPARE(late.status, 403);
        QVERIFY(late.isJsonError());
    }

    // first and last are inclusive positions in a file of 1000 bytes, numbered 0 to 999. The 416
    // rows put 0 there because the test returns before using them. Two ranges in one header are
    // answered with the whole file and 200.
    void fileHostRanges_data()
    {
        QTest::addColumn<QString>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::newRow("from 0") << "bytes=0-" << 206 << 0 << 999;
        QTest::newRow("resume at 400") << "bytes=400-" << 206 << 400 << 999;
        QTest::newRow("middle") << "bytes=100-199" << 206 << 100 << 199;
        QTest::newRow("last byte") << "bytes=999-" << 206 << 999 << 999;
        QTest::newRow("last byte by suffix") << "bytes=-1" << 206 << 999 << 999;
        QTest::newRow("at the end") << "bytes=1000-" << 416 << 0 << 0;
        QTest::newRow("past the end") << "bytes=99999999999-" << 416 << 0 << 0;
        QTest::newRow("two ranges, ignored") << "bytes=0-1,5-6" << 200 << 0 << 999;
    }

    void fileHostRanges()
    {
        QFETCH(QString, range);
        QFETCH(int, status);
        QFETCH(int, first);
        QFETCH(int, last);
        // The values i * 7 repeat only after 256 bytes, so a range starting a few bytes off would
        // not match. Byte 400, for example, is 2800 mod 256 = 240.
        QByteArray content(1000, '\0');
        for (int i = 0; i < content.size(); ++i)
            content[i] = char(i * 7);
        link(QStringLiteral("pk-neon-story"), {store(QStringLiteral("r.bin"), content)});
        const Reply url = urlFor(gw->signIn("demo_member", "member123"), "pk-neon-story");
        const Reply r = fetch(url.json["url"], {{"Range", range.toStdString()}});
        QCOMPARE(r.status, status);
        if (status == 416) {
            // A refused range still tells the full size, from which a client can see that its
            // partial file is already complete.
            QCOMPARE(QString::fromStdString(r.header("Content-Range")), QStringLiteral("bytes */1000"));
            return;
        }
        if (status == 206)
            QCOMPARE(QString::fromStdString(r.header("Content-Range")),
                     QStringLiteral("bytes %1-%2/1000").arg(first).arg(last));
        // Both ends are included, hence the + 1: bytes=100-199 compares with mid(100, 100).
        QCOMPARE(QByteArray::fromStdString(r.body), content.mid(first, last - first + 1));
    }

    // A large file streams in chunks; stopping the gateway cuts a transfer
    // under way at once.
    void largeFilesStreamAndStopCutsThem()
    {
        // Made by hand because store() would need the 512 MiB in memory, which would spoil the
        // measurement below. The record therefore has no SHA-256.
        const QString path = netdiskDir() + QStringLiteral("/big");
        QFile big(path);
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.resize(qint64(512) * 1024 * 1024));  // sparse
        big.close();
        gw->storage().netdisk().addFile(
            {QStringLiteral("big"), QStringLiteral("big.7z"), big.size(), {}, QStringLiteral("big")});
        gw->storage().netdisk().addShare({QStringLiteral("sbig"), QStringLiteral("c"), QStringLiteral("big"), false});
        gw->storage().netdisk().setPackFiles(
            QStringLiteral("pk-neon-story"),
            {{encodeObjectKey({QStringLiteral("sbig"), QStringLiteral("c"), QStringLiteral("big")}),
              QStringLiteral("big.7z"), big.size()}});
        // The same address serves both transfers below, the measured one and the one that is cut
        // off.
        const std::string url = urlFor(gw->signIn("demo_member", "member123"), "pk-neon-story").json["url"];

        // Client and server share this process, so the figure covers both sides. It is read after
        // the setup, which leaves only the transfer to be counted.
        const long before = rssKiB();
        long peak = before;
        qint64 received = 0;
        {
            const QUrl u(QString::fromStdString(url));
            httplib::Client client(u.host().toStdString(), u.port());
            const std::string target =
                u.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded).toStdString();
            // The receiver counts the bytes and drops them; a plain Get would collect the whole
            // body in memory.
            auto res = client.Get(target.c_str(), [&](const char*, size_t n) {
                received += qint64(n);
                // True only for the chunk that crosses a multiple of 32 MiB, so memory is sampled
                // about 16 times in 512 MiB and not for each chunk. With chunks of 16384 bytes,
                // received = 33554432 leaves 0, which is below 16384.
                if (received % (32 * 1024 * 1024) < qint64(n))
                    peak = std::max(peak, rssKiB());
                return true;
            });
            QVERIFY(res);
            QCOMPARE(res->status, 200);
        }
        QCOMPARE(received, big.size());
        // The limit is 64 MiB, an eighth of the file, so holding the whole file in memory on
        // either side would go well past it.
        QVERIFY2(peak - before < 64 * 1024, qPrintable(QStringLiteral("RSS grew by %1 KiB").arg(peak - before)));

        // A slow reader mid-transfer: stopping does not wait for it.
        std::atomic<qint64> got{0};
        // launch::async forces a thread of its own; a deferred task would not start until waited
        // for, and the loop below would never end. The lambda uses url and got by reference. If a
        // check fails early, the future's destructor still waits for the thread before they go
        // away.
        auto reader = std::async(std::launch::async, [&] {
            const QUrl u(QString::fromStdString(url));
            httplib::Client client(u.host().toStdString(), u.port());
            const std::string target =
                u.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded).toStdString();
            client.Get(target.c_str(), [&](const char*, size_t n) {
                got += qint64(n);
                std::this_thread::sleep_for(Ms(5));
                return true;
            });
        });
        // Waits for the first bytes, so that stop() meets a transfer under way and not a
        // connection still being made.
        while (got.load() == 0)
            std::this_thread::sleep_for(Ms(10));
        // The time covers both calls: stop() and then wait(), which returns once the server has
        // ended.
        const auto start = std::chrono::steady_clock::now();
        gw->server().stop();
        gw->server().wait();
        const auto took = std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - start);
        QVERIFY2(took < Ms(2000), qPrintable(QStringLiteral("%1 ms").arg(took.count())));
        // The reader must be done before got is read for the last time. A total below the file
        // size shows that the transfer was cut and had not simply finished.
        reader.wait();
        QVERIFY(got.load() < big.size());
    }

    void objectKeysRoundTrip()
    {
        const ObjectKey key{QStringLiteral("AbC123"), QStringLiteral("x9"), QStringLiteral("file-1")};
        const QString text = encodeObjectKey(key);
        QVERIFY(text.startsWith(QLatin1String("feijipan:")));
        // These three characters belong to ordinary Base64 and its padding; without them the key
        // can stand in an address without escaping.
        QVERIFY(!text.contains(QLatin1Char('=')) && !text.contains(QLatin1Char('+')) &&
                !text.contains(QLatin1Char('/')));
        const auto back = decodeObjectKey(text);
        QVERIFY(back && back->shareId == key.shareId && back->accessCode == key.accessCode &&
                back->fileId == key.fileId);
        // Nine bytes encode to twelve characters without padding, so the encoding itself is in
        // order and only the number of elements is wrong: a key needs three.
        const QString twoElements =
            QStringLiteral("feijipan:") +
            QString::fromLatin1(QByteArray(R"(["a","b"])").toBase64(QByteArray::Base64UrlEncoding));
        for (const QString& bad : {twoElements, QStringLiteral("feijipan:"), QStringLiteral("oss:x"),
                                   QStringLiteral("feijipan:e30"), QStringLiteral("feijipan:W10=")})
            QVERIFY2(!decodeObjectKey(bad), qPrintable(bad));
    }

    void signingKeyIsMadeOnceAndKeptPrivate()
    {
        // The file is already there because init() has started a gateway on this data directory.
        const QString keyFile = gw->dataDir() + QStringLiteral("/file_signing.key");
        QVERIFY(QFile::exists(keyFile));
        QCOMPARE(QFileInfo(keyFile).size(), 32);
        // The mask keeps only the read bits for group and others, and neither may be set.
        QCOMPARE(QFile::permissions(keyFile) & (QFile::ReadGroup | QFile::ReadOther), QFileDevice::Permissions());
        QString error;
        const QByteArray key = UrlSigner::loadOrCreateKey(keyFile, &error);
        QCOMPARE(key.size(), 32);
        QCOMPARE(UrlSigner::loadOrCreateKey(keyFile, &error), key);  // kept, not made anew
        QFile broken(gw->dataDir() + QStringLiteral("/short.key"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("short");
        broken.close();
        // A file of five bytes is reported as an error with an empty result; no new key is handed
        // out in its place, since that would make addresses already signed invalid.
        QVERIFY(UrlSigner::loadOrCreateKey(broken.fileName(), &error).isEmpty());
        QVERIFY(!error.isEmpty());
    }
};

// Runs on QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(GatewayDownloadTest)
#include "gateway_download_test.moc"
