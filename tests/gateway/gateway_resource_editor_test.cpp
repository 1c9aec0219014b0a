// The resource editor on the gateway: a resource read whole and saved whole
// (limits, prices in fen, revisions, entries kept or archived, files checked
// against the netdisk) and share links inspected without leaving the gateway.
#include "gateway_fixture.h"

#include "netdisk/object_key.h"
#include "netdisk/share_link.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kestrel::gw;
using kestrel::gw::test::GatewayFixture;
using kestrel::gw::test::Reply;

namespace {

// The gateway must answer a stale save with exactly this text. revisionGuard compares the whole
// string, so a changed wording on either side fails there.
const std::string kStale = "资源已被其他管理员修改，请关闭后重新打开再编辑。";

// Gives an empty string both when the login is refused and when the reply has no token, so a
// caller has one thing to check. init() does that before any test body runs.
std::string adminSignIn(GatewayFixture& gw)
{
    const Reply r = gw.post("/admin/login", Json{{"username", "demo_admin"}, {"password", "admin12345"}});
    return r.status == 200 ? r.json.value("access_token", std::string()) : std::string();
}

// Reads the first column of the first row. No row gives -1, which keeps "nothing found" apart from
// a count or a price of 0.
qint64 count(GatewayFixture& gw, const QString& sql, const QVariantList& binds = {})
{
    QSqlQuery q = gw.storage().database().exec(sql, binds);
    return q.next() ? q.value(0).toLongLong() : -1;
}

// Everything a refused save must leave as it was.
QString storedState(GatewayFixture& gw)
{
    // A fingerprint made of counts and sums, so one QCOMPARE covers several tables. It holds no
    // text columns: a changed title with nothing else changed would not show here and has to be
    // read back by the test that cares.
    QStringList parts;
    // The sum of revisions catches a save that adds no row but still moves a resource on, and the
    // admin_audit count catches a refused save that was logged as if done. SUM over no rows is
    // NULL in SQL, hence the COALESCE.
    for (const char* sql : {"SELECT COUNT(*) FROM packs", "SELECT COUNT(*) FROM packs WHERE archived = 1",
                            "SELECT COUNT(*) FROM resources", "SELECT COALESCE(SUM(revision), 0) FROM resources",
                            "SELECT COUNT(*) FROM resource_files", "SELECT COUNT(*) FROM admin_audit",
                            "SELECT COUNT(*) FROM pack_images", "SELECT COALESCE(SUM(price_cents), 0) FROM packs"})
        parts << QString::number(count(gw, QString::fromLatin1(sql)));
    // The separator keeps neighbours apart: without it the counts 1, 23 and 12, 3 would both read
    // "123".
    return parts.join(u' ');
}

// One shared file with all a test needs to name it. A default-constructed value, known by its
// empty link, means that share() failed.
struct Shared {
    QString link;  // with its code in the query
    QString shareId;
    QString code;
    QString fileId;
    QString name;
    qint64 bytes = 0;
};

// A file put on the netdisk stand-in of the fixture, as `netdisk add` does.
Shared share(GatewayFixture& gw, const QString& name, const QByteArray& content, const QString& code = {})
{
    // The source file is deleted together with this directory when the function returns, so it
    // serves only as input to addNetdiskFile and no test may rely on its path.
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
        return {};
    // Closing writes out what QFile still buffers. addNetdiskFile gets the path and not this
    // object, so without the close it could find a shorter file.
    f.close();
    QString error;
    const auto s = addNetdiskFile(gw.storage(), gw.dataDir() + QStringLiteral("/netdisk"), path, code, &error);
    if (!s)
        return {};
    // The link, the ids and the code come from the share as stored, not from the arguments, so a
    // caller that passed no code still gets the one that belongs to the share.
    return {shareAddress(QStringLiteral("share.feijipan.local"), s->shareId, s->accessCode), s->shareId,
            s->accessCode, s->fileId, name, content.size()};
}

// Builds one element of a save's `files`. The key packs share id, access code and file id
// together, so a key made before the share's code changes still carries the old code; filesChecked
// uses that for its {recoded} row.
Json fileOf(const Shared& s)
{
    return Json{{"object_key", encodeObjectKey({s.shareId, s.code, s.fileId}).toStdString()},
                {"file_name", s.name.toStdString()},
                {"bytes", s.bytes}};
}

// The fields all entries of a resource share, valid as they stand, so a test that spoils one field
// knows what caused the refusal. prices() searches the dumped body for the text "price":9.99, so
// another default price needs another marker there.
Json common(Json price = 9.99)
{
    return Json{{"category", "cg"},
                {"description", "说明"},
                {"video_url", ""},
                {"image_urls", Json::array({"https://cdn.example/a.png"})},
                {"name", "新资源"},
                {"title", "新资源 完整版"},
                {"size", "2 B"},
                {"price", price},
                {"member_included", true},
                {"card_redeem", true},
                {"icon_url", nullptr},
                {"cover_url", nullptr}};
}

// Without an id the key is left out altogether, not sent as null. That is how a body asks for a
// new entry, whose id then comes back in `pack_ids`.
Json entry(const char* source, const char* game, const Json& id = nullptr)
{
    Json e{{"source", source}, {"game", game}, {"published", true}, {"pinned", false}, {"overrides", Json::object()}};
    if (!id.is_null())
        e["id"] = id;
    return e;
}

// A valid create body of two entries. The first has the resource's own key as its id, and
// foreignEntries shows that another id there is refused; the second has none and gets one from the
// gateway. There is no `revision` key, unlike in editBody: readRefusals sends one that is null for
// an unknown resource and gets 404.
Json createBody(const std::string& key, Json files = Json::array())
{
    return Json{{"resource_id", key},
                {"common", common()},
                {"platforms", Json::array({entry("steam", "新游戏", key), entry("mobile", "新游戏 移动版")})},
                {"files", std::move(files)}};
}

// A TCP port something listens on, to see whether anything connects to it.
class Listener {
public:
    Listener()
    {
        // Non-blocking, so that accept() in connected() returns at once with -1 when nobody has
        // connected, instead of hanging the test.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        // The port stays 0 from the zeroed struct, which lets the kernel pick a free one;
        // getsockname below reads back which. Binding to loopback only keeps the socket
        // unreachable from other machines.
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        // Reached only when every step above worked. Otherwise port_ stays 0, and the test checks
        // for a port above 0 before it trusts the listener.
        port_ = ntohs(a.sin_port);
    }
    ~Listener()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int port() const { return port_; }
    // The kernel completes connections into the listen queue by itself, so an attempt shows up
    // here although nothing was accepting at the time. Each call takes one connection out of the
    // queue, so asking twice about a single connection gives true, then false.
    bool connected()
    {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c >= 0)
            ::close(c);
        return c >= 0;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace

// Qt Test calls init() and cleanup() around each test function and, for the data-driven ones,
// around each row. Every row thus starts with a gateway and storage of its own, and rows may reuse
// keys such as "p5" or "p7" without meeting each other's resources.
class GatewayResourceEditorTest : public QObject {
    Q_OBJECT

    std::unique_ptr<GatewayFixture> gw;
    // The token from init(). The helpers below send it with each request; tests of member
    // downloads sign in separately and pass their own token.
    std::string admin;

    // The key goes into the query as it is, without escaping, so a test can send its own
    // percent-encoding, as readRefusals does.
    Reply read(const std::string& key) { return gw->get("/admin/resource?resource_id=" + key, admin); }
    Reply save(const Json& body) { return gw->post("/admin/resource/save", body, admin); }
    // Sends the text unparsed. prices() and hostileBodies() need this because a Json value could
    // not carry 1e400 or keep the spelling 1000000.00.
    Reply saveText(const std::string& body) { return gw->post("/admin/resource/save", body, admin); }
    Reply inspect(const Json& body) { return gw->post("/admin/feijipan/inspect", body, admin); }

    // The edit body the console sends for what it read, entries as given.
    Json editBody(const std::string& key, const Json& platforms)
    {
        // Reads the resource on every call, so the revision is the current one and a refusal of
        // the save has some other cause than staleness. `files` is left out on purpose: a save
        // without it keeps the list, and a test that wants to change the list adds the key itself.
        const Reply r = read(key);
        Json body{{"resource_id", key}, {"revision", r.json["revision"]}, {"common", r.json["common"]},
                  {"platforms", platforms}};
        return body;
    }

    // Gives -1 for an unknown pack, so a missing row cannot pass for a price of zero.
    qint64 priceOf(const QString& packId)
    {
        return count(*gw, QStringLiteral("SELECT price_cents FROM packs WHERE id = ?"), {packId});
    }

private slots:
    void init()
    {
        gw = std::make_unique<GatewayFixture>();
        QString error;
        QVERIFY2(gw->start(&error), qPrintable(error));
        admin = adminSignIn(*gw);
        // Stops here when the login fails. With an empty token the tests that expect refusals
        // would be refused for the wrong reason.
        QVERIFY(!admin.empty());
    }

    void cleanup() { gw.reset(); }

    void inspectLinks_data()
    {
        QTest::addColumn<QString>("url");   // {link} is the share's link, {id} its id
        QTest::addColumn<QString>("code");  // "(none)": no code key
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");  // the start of the error text

        // {link} already carries ?code=k3y9, so an empty code beside it means "use the one in the
        // link". The next row leaves the key out and expects the same.
        QTest::newRow("code in the link") << "{link}" << "" << 200 << "";
        QTest::newRow("code in the link, key missing") << "{link}" << "(none)" << 200 << "";
        QTest::newRow("code given beside") << "https://share.feijipan.local/s/{id}" << "k3y9" << 200 << "";
        // The link holds the right code and the body a wrong one. The 400 proves that a non-empty
        // code in the body is used and the link's is not tried after it.
        QTest::newRow("given code wins") << "{link}" << "nope" << 400 << "提取码错误";
        QTest::newRow("host in capitals") << "https://SHARE.Feijipan.local/s/{id}?code=k3y9" << "" << 200 << "";
        QTest::newRow("other query keys") << "https://share.feijipan.local/s/{id}?from=x&code=k3y9" << "" << 200 << "";
        QTest::newRow("no code at all") << "https://share.feijipan.local/s/{id}" << "" << 400 << "提取码错误";
        QTest::newRow("wrong code") << "https://share.feijipan.local/s/{id}?code=zzzz" << "" << 400 << "提取码错误";
        // A well-formed id that no share has gives 404, while a link of the wrong form gives 400
        // further down.
        QTest::newRow("unknown share") << "https://share.feijipan.local/s/abcd1234?code=k3y9" << "" << 404
                                       << "网盘分享不可用";
        QTest::newRow("another host") << "https://example.com/s/abcd" << "" << 400 << "分享链接无效";
        // The host begins with the expected name but goes on after it, so a check for a prefix
        // alone would let it through.
        QTest::newRow("host as a prefix") << "https://share.feijipan.local.evil.example/s/{id}?code=k3y9" << "" << 400
                                          << "分享链接无效";
        // An X stands where the dot belongs. This fails if the host is ever matched by a pattern
        // whose dot was left unescaped.
        QTest::newRow("dot not literal") << "https://shareXfeijipan.local/s/{id}?code=k3y9" << "" << 400
                                         << "分享链接无效";
        QTest::newRow("user info") << "https://a@share.feijipan.local/s/{id}?code=k3y9" << "" << 400 << "分享链接无效";
        QTest::newRow("plain http") << "http://share.feijipan.local/s/{id}?code=k3y9" << "" << 400 << "分享链接无效";
        QTest::newRow("a port") << "https://share.feijipan.local:8443/s/{id}?code=k3y9" << "" << 400 << "分享链接无效";
        QTest::newRow("more path") << "https://share.feijipan.local/s/{id}/x?code=k3y9" << "" << 400 << "分享链接无效";
        // The right code is given beside the link, so only the id can be the cause of the refusal;
        // the same holds for the next row. There %61 would decode to "a" and give "abcd", but the
        // id is judged as written.
        QTest::newRow("short id") << "https://share.feijipan.local/s/abc" << "k3y9" << 400 << "分享链接无效";
        QTest::newRow("encoded id") << "https://share.feijipan.local/s/%61bcd" << "k3y9" << 400 << "分享链接无效";
        // 5000 letters as the code. The expected error is about the link and not about the code,
        // so the length must be refused before any code is compared.
        QTest::newRow("huge") << "https://share.feijipan.local/s/{id}?code=" + QString(5000, u'a') << "" << 400
                              << "分享链接无效";
    }
    void inspectLinks()
    {
        QFETCH(QString, url);
        QFETCH(QString, code);
        QFETCH(int, status);
        QFETCH(QString, error);
        const Shared s = share(*gw, QStringLiteral("Game.7z.001"), QByteArray(1000, 'x'), QStringLiteral("k3y9"));
        QVERIFY(!s.link.isEmpty());
        // The rows are built before a gateway or a share exists, hence the placeholders, which are
        // filled in once the share's id is known.
        url.replace(QStringLiteral("{link}"), s.link).replace(QStringLiteral("{id}"), s.shareId);
        Json body{{"url", url.toStdString()}};
        if (code != QLatin1String("(none)"))
            body["code"] = code.toStdString();
        const Reply r = inspect(body);
        QCOMPARE(r.status, status);
        if (status != 200) {
            QVERIFY(r.isJsonError());
            // Only the beginning is compared, so the gateway may add detail after it. On a
            // mismatch the whole reply is printed.
            QVERIFY2(QString::fromStdString(r.json["error"]).startsWith(error), r.body.c_str());
            return;
        }
        // The netdisk's own name and size, and a key naming this share and file.
        QCOMPARE(r.json["file_name"], "Game.7z.001");
        QCOMPARE(r.json["bytes"], 1000);
        const auto key = decodeObjectKey(QString::fromStdString(r.json["object_key"]));
        QVERIFY(key);
        QCOMPARE(key->shareId, s.shareId);
        // The key carries the code that opened the share, whether it came from the link or from
        // the body; the rows with status 200 include both cases.
        QCOMPARE(key->accessCode, QStringLiteral("k3y9"));
        QCOMPARE(key->fileId, s.fileId);
    }

    // Only a string is a code; the link of another host is refused without
    // the gateway ever connecting to it.
    void inspectRefusesBadInput_data()
    {
        QTest::addColumn<QString>("body");
        // The columns hold JSON text rather than values, so each wrong type stands in the body
        // exactly as sent. A link with a valid code goes along, so the type of `code` is the only
        // thing wrong.
        QTest::newRow("code as number") << R"({"url":"{link}","code":1234})";
        QTest::newRow("code as null") << R"({"url":"{link}","code":null})";
        QTest::newRow("code as array") << R"({"url":"{link}","code":["k3y9"]})";
        QTest::newRow("code as object") << R"({"url":"{link}","code":{"a":1}})";
        QTest::newRow("url missing") << R"({"code":"k3y9"})";
        QTest::newRow("url as number") << R"({"url":5,"code":"k3y9"})";
        QTest::newRow("local host link") << R"({"url":"https://127.0.0.1:{port}/s/abcd1234","code":"k3y9"})";
        QTest::newRow("local host, share path") << R"({"url":"http://127.0.0.1:{port}/s/abcd1234?code=k3y9","code":""})";
    }
    void inspectRefusesBadInput()
    {
        QFETCH(QString, body);
        const Shared s = share(*gw, QStringLiteral("a.bin"), "abc", QStringLiteral("k3y9"));
        // Made anew for each row, so a connection seen below can only come from this row's
        // request.
        Listener elsewhere;
        QVERIFY(elsewhere.port() > 0);
        body.replace(QStringLiteral("{link}"), s.link).replace(QStringLiteral("{port}"), QString::number(elsewhere.port()));
        const Reply r = gw->post("/admin/feijipan/inspect", body.toStdString(), admin);
        QCOMPARE(r.status, 400);
        QVERIFY(r.isJsonError());
        // A connection begun just as the reply went out gets 50 ms to arrive; checking at once
        // could miss it.
        QTest::qWait(50);
        QVERIFY(!elsewhere.connected());
    }

    void revokedOrEmptiedShares()
    {
        // The share is revoked after its link was made, so the link is still of the right form and
        // holds the right code. The 404 is thus about the share and not about the address.
        const Shared gone = share(*gw, QStringLiteral("a.bin"), "abc");
        gw->storage().netdisk().revokeShare(gone.shareId);
        QCOMPARE(inspect(Json{{"url", gone.link.toStdString()}, {"code", ""}}).status, 404);
        const Shared deleted = share(*gw, QStringLiteral("b.bin"), "abc");
        // Only the file's row goes and the share's stays, so this covers a share that is still
        // found but has nothing left to give. It must read like a revoked one, with 404 and the
        // same error.
        gw->storage().database().exec(QStringLiteral("DELETE FROM netdisk_files WHERE file_id = ?"), {deleted.fileId});
        const Reply r = inspect(Json{{"url", deleted.link.toStdString()}, {"code", ""}});
        QCOMPARE(r.status, 404);
        QVERIFY(QString::fromStdString(r.json["error"]).startsWith(QStringLiteral("网盘分享不可用")));
    }

    // A new resource, read back as the console reads it, and its entries'
    // downloads reading the one file list.
    void createAndReadBack()
    {
        const Shared one = share(*gw, QStringLiteral("Game.7z.001"), QByteArray(700, '1'));
        const Shared two = share(*gw, QStringLiteral("Game.7z.002"), QByteArray(300, '2'));
        // The object key is right but name and size are false. The read further down must show
        // "Game.7z.002" and 300 bytes, which proves that both were looked up by the key.
        Json forged = fileOf(two);
        forged["bytes"] = 5;
        forged["file_name"] = "evil.exe";
        Json body = createBody("p1700000000000", Json::array({fileOf(one), forged}));
        // One picture on this gateway's own address and one elsewhere. The first is stored without
        // the host, once for each of the two entries, and the read gives the full address back.
        body["common"]["image_urls"] = Json::array({gw->base() + "/media/covers/x.png", "https://cdn.example/a.png"});
        const qint64 audits = count(*gw, QStringLiteral("SELECT COUNT(*) FROM admin_audit"));
        const Reply saved = save(body);
        QCOMPARE(saved.status, 200);
        QCOMPARE(saved.json["revision"], 1);
        QCOMPARE(saved.json["unchanged"], false);
        QCOMPARE(saved.json["pack_ids"].size(), 2u);
        // `pack_ids` follows the order of `platforms`, and the first entry named the resource's
        // key as its own id.
        QCOMPARE(saved.json["pack_ids"][0], "p1700000000000");
        // One save writes one audit row, although it made two entries.
        QCOMPARE(count(*gw, QStringLiteral("SELECT COUNT(*) FROM admin_audit")), audits + 1);
        QCOMPARE(priceOf(QStringLiteral("p1700000000000")), 999);
        // This gateway's own picture is kept as its path.
        QCOMPARE(count(*gw, QStringLiteral("SELECT COUNT(*) FROM pack_images WHERE url = '/media/covers/x.png'")), 2);

        const Reply r = read("p1700000000000");
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json["revision"], 1);
        QCOMPARE(r.json["common"]["price"], 9.99);
        QCOMPARE(r.json["common"]["name"], "新资源");
        QCOMPARE(r.json["common"]["image_urls"][0], gw->base() + "/media/covers/x.png");
        QCOMPARE(r.json["platforms"].size(), 2u);
        QCOMPARE(r.json["platforms"][1]["game"], "新游戏 移动版");
        QCOMPARE(r.json["platforms"][1]["source"], "mobile");
        // Name and size come from the netdisk, never from the console.
        QCOMPARE(r.json["files"].size(), 2u);
        QCOMPARE(r.json["files"][1]["file_name"], "Game.7z.002");
        QCOMPARE(r.json["files"][1]["bytes"], 300);

        // Every entry downloads the resource's files.
        const std::string member = gw->signIn("demo_member", "member123");
        // Covers both the entry with a given id and the one whose id the gateway made. Each must
        // give the same two files in the order they were saved.
        for (const Json& id : saved.json["pack_ids"]) {
            const Reply m = gw->post("/download/manifest", Json{{"pack_id", id}}, member);
            QCOMPARE(m.status, 200);
            QCOMPARE(m.json["files"].size(), 2u);
            QCOMPARE(m.json["files"][0]["file_name"], "Game.7z.001");
        }
    }

    // One id per dialog: pressing again with the same body changes nothing
    // and is not an error; anything else over an existing id is.
    void createIsIdempotent()
    {
        const Json body = createBody("p1700000000001");
        QCOMPARE(save(body).status, 200);
        // Taken after the first save, so the comparison after the repeat also covers the audit
        // count and the sum of revisions: the second press may add to neither.
        const QString after = storedState(*gw);
        const Reply again = save(body);
        QCOMPARE(again.status, 200);
        QCOMPARE(again.json["unchanged"], true);
        QCOMPARE(again.json["revision"], 1);
        QCOMPARE(storedState(*gw), after);

        // The same id with one title changed is no longer a repeat. It must be refused with 409
        // rather than taken as an edit, since it names no revision.
        Json other = body;
        other["common"]["title"] = "另一份";
        QCOMPARE(save(other).status, 409);
        QCOMPARE(save(createBody("pk-neon-story")).status, 409);  // an existing pack's id
        QCOMPARE(save(createBody("res-starfall")).status, 409);   // an existing resource id
        QCOMPARE(storedState(*gw), after);
        // The counts in storedState do not say which pack is which, so the pack whose id was asked
        // for is checked by name: it must still be there and not archived.
        QCOMPARE(count(*gw, QStringLiteral("SELECT COUNT(*) FROM packs WHERE id = 'pk-neon-story' AND archived = 0")),
                 1);
    }

    // The price as typed, in fen, never through a float; also per entry.
    void prices_data()
    {
        QTest::addColumn<QString>("price");  // JSON text
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("fen");
        QTest::newRow("9.99") << "9.99" << 200 << qint64(999);
        // In a double 0.29 * 100 is 28.999999999999996, which cut to a whole number gives 28 fen.
        // 1.1 * 100 misses in the other direction with 110.00000000000001.
        QTest::newRow("0.29") << "0.29" << 200 << qint64(29);
        QTest::newRow("1.1") << "1.1" << 200 << qint64(110);
        QTest::newRow("zero") << "0" << 200 << qint64(0);
        QTest::newRow("whole") << "29" << 200 << qint64(2900);
        QTest::newRow("whole as float") << "29.0" << 200 << qint64(2900);
        // A million is the highest accepted price and gives 100000000 fen. One fen more,
        // 1000000.01, is refused below.
        QTest::newRow("the most") << "1000000" << 200 << qint64(100000000);
        QTest::newRow("the most as float") << "1000000.00" << 200 << qint64(100000000);
        // A third decimal cannot be held in fen. It is refused and not rounded to 10.00, so no
        // price is stored that nobody typed.
        QTest::newRow("three decimals") << "9.999" << 400 << qint64(0);
        QTest::newRow("tiny") << "1e-5" << 400 << qint64(0);
        // Beyond the range of a double, which ends near 1.8e308, so a parser that reads numbers as
        // doubles cannot hold it.
        QTest::newRow("overflow") << "1e400" << 400 << qint64(0);
        QTest::newRow("nan text") << R"("nan")" << 400 << qint64(0);
        QTest::newRow("inf text") << R"("inf")" << 400 << qint64(0);
        QTest::newRow("number as text") << R"("9.99")" << 400 << qint64(0);
        QTest::newRow("negative") << "-1" << 400 << qint64(0);
        QTest::newRow("over the most") << "1000000.01" << 400 << qint64(0);
        // 2^64 - 1, which fits an unsigned 64-bit integer but turns into -1 when forced into a
        // signed one.
        QTest::newRow("huge integer") << "18446744073709551615" << 400 << qint64(0);
        QTest::newRow("null") << "null" << 400 << qint64(0);
        QTest::newRow("boolean") << "true" << 400 << qint64(0);
    }
    void prices()
    {
        QFETCH(QString, price);
        QFETCH(int, status);
        QFETCH(qint64, fen);
        // Each price is tried twice: as the shared price of resource "p1", then as an override on
        // the first entry of "p2". The first entry's id equals the key, so priceOf(key) reads the
        // entry that was changed in both passes.
        for (const bool perEntry : {false, true}) {
            if (perEntry && price == QLatin1String("null"))
                continue;  // an entry's null price is the shared one
            const std::string key = perEntry ? "p2" : "p1";
            Json body = createBody(key);
            // dump() without an indent writes no spaces, and the markers below count on that.
            // find() takes the first `overrides`, which belongs to the first entry.
            std::string text = body.dump();
            const std::string marker = perEntry ? R"("overrides":{})" : R"("price":9.99)";
            const std::string replacement =
                perEntry ? R"("overrides":{"price":)" + price.toStdString() + "}" : R"("price":)" + price.toStdString();
            const auto at = text.find(marker);
            QVERIFY(at != std::string::npos);
            text.replace(at, marker.size(), replacement);
            // Taken inside the loop because in the rows with status 200 the first pass has already
            // added a resource.
            const QString before = storedState(*gw);
            const Reply r = saveText(text);
            QVERIFY2(r.status == status, r.body.c_str());
            if (status == 200)
                QCOMPARE(priceOf(QString::fromStdString(key)), fen);
            else
                QCOMPARE(storedState(*gw), before);
        }
    }

    // Two consoles on one resource: the second save of the same revision
    // is refused, also when it read no revision at all.
    void revisionGuard()
    {
        const Reply first = read("res-starfall");
        QCOMPARE(first.status, 200);
        QCOMPARE(first.json["revision"], 0);  // never saved by the editor
        QCOMPARE(first.json["platforms"].size(), 2u);
        QCOMPARE(first.json["files"].size(), 3u);
        const Json platforms = first.json["platforms"];
        // Built by hand so that the revision can be set to each wrong value in turn; editBody
        // would fetch the current one every time.
        Json body{{"resource_id", "res-starfall"}, {"revision", 0}, {"common", first.json["common"]},
                  {"platforms", platforms}};
        Reply r = save(body);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json["revision"], 1);

        const QString after = storedState(*gw);
        // The stored revision is 1 by now. 0 was right one save ago, null names none and 7 is
        // ahead; the text "1" and the number 1.5 must not be converted into a match. All five give
        // 409 and not a complaint about the type.
        for (const Json& stale : {Json(0), Json(nullptr), Json(7), Json("1"), Json(1.5)}) {
            body["revision"] = stale;
            r = save(body);
            QCOMPARE(r.status, 409);
            QCOMPARE(r.json["error"], kStale);
        }
        QCOMPARE(storedState(*gw), after);
        // After five refusals the right revision still works and gives 2, so none of them raised
        // the counter.
        body["revision"] = 1;
        QCOMPARE(save(body).json["revision"], 2);
        QCOMPARE(read("res-starfall").json["revision"], 2);
        // Saved without `files`, the resource keeps the files its entries had.
        QCOMPARE(read("res-starfall").json["files"].size(), 3u);
        const std::string member = gw->signIn("demo_member", "member123");
        // Asks through the mobile entry to show that the kept files reach a member's download and
        // not only the editor's view.
        const Reply m = gw->post("/download/manifest", Json{{"pack_id", "pk-starfall-mobile"}}, member);
        QCOMPARE(m.status, 200);
        QCOMPARE(m.json["files"].size(), 3u);
    }

    void foreignEntries_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("ids");  // entry ids, "-" for none
        QTest::addColumn<bool>("create");
        // In the edit rows the first id is a valid entry of the resource, so the refusal can only
        // come from the second.
        QTest::newRow("pack of another resource") << "res-starfall" << "pk-starfall-pc,pk-neon-story" << false;
        QTest::newRow("unknown pack") << "res-starfall" << "pk-starfall-pc,nope" << false;
        QTest::newRow("same entry twice") << "res-starfall" << "pk-starfall-pc,pk-starfall-pc" << false;
        QTest::newRow("create naming a pack") << "p9" << "p9,pk-neon-story" << true;
        QTest::newRow("create, first id another") << "p9" << "pk-neon-story" << true;
        QTest::newRow("create, second id its own") << "p9" << "p9,p9" << true;
    }
    void foreignEntries()
    {
        QFETCH(QString, key);
        QFETCH(QString, ids);
        QFETCH(bool, create);
        Json platforms = Json::array();
        for (const QString& id : ids.split(u','))
            platforms.push_back(entry("steam", "某游戏", id == QLatin1String("-") ? Json() : Json(id.toStdString())));
        // For an edit the body carries the current revision, so the expected 400 is about the ids;
        // a stale revision would give 409 instead. `platforms` is then set for both kinds of body,
        // replacing createBody's own entries.
        Json body = create ? createBody(key.toStdString()) : editBody(key.toStdString(), platforms);
        body["platforms"] = platforms;
        const QString before = storedState(*gw);
        const Reply r = save(body);
        QCOMPARE(r.status, 400);
        QVERIFY(r.isJsonError());
        QCOMPARE(storedState(*gw), before);
    }

    // An entry left out is archived, not erased; who bought it keeps the
    // resource's remaining entries, and nothing of another resource moves.
    void entriesLeftOutAreArchived()
    {
        // Bought before the save that drops this entry, so the owner's only purchase here becomes
        // the archived one.
        QVERIFY(gw->storage().users().grantPack(QStringLiteral("demo_owner"), QStringLiteral("pk-starfall-mobile")));
        const std::string owner = gw->signIn("demo_owner", "owner123");
        // Names one existing entry by id, adds a new one without an id, and leaves out
        // pk-starfall-mobile, which is thereby archived.
        const Json keep = Json::array({entry("steam", "星陨遗迹", "pk-starfall-pc"), entry("switch", "星陨遗迹 NS")});
        // One entry goes into the archive and one is added, so the number of live packs must be
        // the same after the save.
        const qint64 live = count(*gw, QStringLiteral("SELECT COUNT(*) FROM packs WHERE archived = 0"));
        const Reply r = save(editBody("res-starfall", keep));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json["pack_ids"].size(), 2u);
        // The id made by the gateway for the Switch entry; it is second because `pack_ids` follows
        // the order sent.
        const std::string added = r.json["pack_ids"][1];
        QCOMPARE(count(*gw, QStringLiteral("SELECT archived FROM packs WHERE id = 'pk-starfall-mobile'")), 1);
        QCOMPARE(count(*gw, QStringLiteral("SELECT COUNT(*) FROM packs WHERE archived = 0")), live);
        // The record of the purchase must outlive the archiving, because the downloads below rest
        // on it.
        QCOMPARE(count(*gw, QStringLiteral("SELECT COUNT(*) FROM owned_packs WHERE pack_id = 'pk-starfall-mobile'")), 1);
        // The new entry unpacks with its resource's password.
        QCOMPARE(gw->storage().netdisk().archivePassword(QString::fromStdString(added)),
                 gw->storage().netdisk().archivePassword(QStringLiteral("pk-starfall-pc")));
        // The owner bought neither of these. Both open because they belong to the resource of the
        // archived entry that was bought, and the files are the three the resource had before.
        for (const std::string& id : {std::string("pk-starfall-pc"), added}) {
            const Reply m = gw->post("/download/manifest", Json{{"pack_id", id}}, owner);
            QVERIFY2(m.status == 200, (id + " " + m.body).c_str());
            QCOMPARE(m.json["files"].size(), 3u);
        }
        // Still nothing of a resource the owner has no entry of.
        QCOMPARE(gw->post("/download/manifest", Json{{"pack_id", "pk-neon-story"}}, owner).status, 403);
        // The client is told which resource the unlisted entry belongs to.
        const Reply me = gw->get("/account/me", owner);
        QVERIFY2(me.json["owned"].dump().find("pk-starfall-mobile") != std::string::npos, me.body.c_str());
        const Json resources = me.json["owned_resources"];
        QVERIFY2(std::find(resources.begin(), resources.end(), Json("res-starfall")) != resources.end(), me.body.c_str());
        // The list must name resources only. An entry's id turning up in it would mean that the
        // unlisted pack was taken for a resource of its own.
        QVERIFY2(std::find(resources.begin(), resources.end(), Json("pk-starfall-mobile")) == resources.end(),
                 me.body.c_str());
        // The archived entry still has its row in `packs`, but the editor's read shows just the
        // two live entries.
        const Reply after = read("res-starfall");
        QCOMPARE(after.json["platforms"].size(), 2u);
        QCOMPARE(after.json["platforms"][1]["game"], "星陨遗迹 NS");
    }

    // Files are the netdisk's: unknown, revoked or re-coded shares and old
    // sources the resource does not already have are refused.
    void filesChecked_data()
    {
        QTest::addColumn<QString>("objectKey");  // {good} a live share's key, {revoked}, {recoded}
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("live share") << "{good}" << 200 << "";
        QTest::newRow("revoked share") << "{revoked}" << 400 << "网盘分享不可用";
        QTest::newRow("code changed since") << "{recoded}" << 400 << "提取码错误";
        QTest::newRow("not Base64") << "feijipan:@@@" << 400 << "";
        // Readable Base64 around a valid JSON array, but with two elements where a key has three:
        // share id, code and file id.
        QTest::newRow("two elements") << "feijipan:" + QString::fromLatin1(QByteArray(R"(["a","b"])").toBase64()) << 400
                                      << "";
        // A resource being created has no files yet, so an old-source key cannot be one it already
        // had. oldSourceKeptWhenAlreadyLinked covers the case where it is.
        QTest::newRow("old source, new here") << "legacy:res/file.7z" << 400 << "";
        QTest::newRow("empty key") << "" << 400 << "";
    }
    void filesChecked()
    {
        QFETCH(QString, objectKey);
        QFETCH(int, status);
        QFETCH(QString, error);
        const Shared good = share(*gw, QStringLiteral("a.bin"), "abc");
        const Shared revoked = share(*gw, QStringLiteral("b.bin"), "abc");
        gw->storage().netdisk().revokeShare(revoked.shareId);
        const Shared recoded = share(*gw, QStringLiteral("c.bin"), "abc");
        // The code is changed in storage only. `recoded` still holds the old one, so fileOf()
        // builds a key that was right when it was made and no longer is.
        gw->storage().netdisk().setShareCode(recoded.shareId, QStringLiteral("other"));
        objectKey.replace(QStringLiteral("{good}"), QString::fromStdString(fileOf(good)["object_key"]))
            .replace(QStringLiteral("{revoked}"), QString::fromStdString(fileOf(revoked)["object_key"]))
            .replace(QStringLiteral("{recoded}"), QString::fromStdString(fileOf(recoded)["object_key"]));
        const QString before = storedState(*gw);
        // Within Json::array the outer braces hold the list of elements, the next pair one object,
        // and the inner pairs its keys and values.
        const Reply r = save(createBody("p5", Json::array({{{"object_key", objectKey.toStdString()},
                                                            {"file_name", "x"}, {"bytes", 1}}})));
        QVERIFY2(r.status == status, r.body.c_str());
        if (status == 200)
            return;
        // Every string contains the empty one, so the rows without an error text check just the
        // status and the stored state.
        QVERIFY(QString::fromStdString(r.json["error"]).contains(error));
        QCOMPARE(storedState(*gw), before);
    }

    // An edit's `files` replaces the list (in its order); without it, or
    // with the same list, the list stays.
    void editedFileList()
    {
        const Shared one = share(*gw, QStringLiteral("a.7z.001"), "111");
        const Shared two = share(*gw, QStringLiteral("a.7z.002"), "22");
        QCOMPARE(save(createBody("p8", Json::array({fileOf(one), fileOf(two)}))).status, 200);
        auto names = [this] {
            QStringList out;
            const Reply r = read("p8");
            for (const Json& f : r.json["files"])
                out << QString::fromStdString(f["file_name"]);
            return out;
        };
        // Taken from a read and not from entry(), so both entries carry their ids. Without them
        // each save would ask for new entries instead of keeping the two.
        const Json platforms = read("p8").json["platforms"];
        // The steps build on one another: reversed, the same list again, no `files` key (written
        // as a null Json), one file, none. An empty array clears the list, whereas the missing key
        // leaves it alone.
        for (const Json& files : {Json::array({fileOf(two), fileOf(one)}), Json::array({fileOf(two), fileOf(one)}),
                                  Json(), Json::array({fileOf(two)}), Json::array()}) {
            Json body = editBody("p8", platforms);
            if (!files.is_null())
                body["files"] = files;
            QCOMPARE(save(body).status, 200);
            QStringList expected;
            // In the step without `files` the expected list is the one the two steps before it
            // left, so the order of the steps above matters.
            for (const Json& f : files.is_null() ? Json::array({fileOf(two), fileOf(one)}) : files)
                expected << QString::fromStdString(f["file_name"]);
            QCOMPARE(names(), expected);
        }
    }

    // An old-source file already linked stays, as stored, when saved back.
    void oldSourceKeptWhenAlreadyLinked()
    {
        // Written straight into storage, because a save would refuse this key as new, and the test
        // needs it to be linked already.
        gw->storage().netdisk().setPackFiles(QStringLiteral("pk-neon-story"),
                                             {{QStringLiteral("legacy:neon.7z"), QStringLiteral("neon.7z"), 42}});
        // This pack is a resource of its own, so its id serves both as the resource's key and as
        // the id of its one entry.
        Json body = editBody("pk-neon-story", Json::array({entry("studio", "霓虹夜话", "pk-neon-story")}));
        // The key matches the linked file while name and size are false. The read must still give
        // "neon.7z" and 42, the values in storage.
        body["files"] = Json::array({{{"object_key", "legacy:neon.7z"}, {"file_name", "forged"}, {"bytes", 1}}});
        QCOMPARE(save(body).status, 200);
        const Reply r = read("pk-neon-story");
        QCOMPARE(r.json["files"].size(), 1u);
        QCOMPARE(r.json["files"][0]["file_name"], "neon.7z");
        QCOMPARE(r.json["files"][0]["bytes"], 42);
        // Another resource cannot take it over.
        QCOMPARE(save(createBody("p6", Json::array({{{"object_key", "legacy:neon.7z"}}}))).status, 400);
    }

    // Bodies past the limits or of the wrong shape change nothing.
    void hostileBodies_data()
    {
        QTest::addColumn<QString>("path");  // JSON pointer into a valid create body, or "raw"
        QTest::addColumn<QString>("value"); // JSON text put there
        // The addresses all differ, so the number of pictures is the reason for the refusal and
        // not a repeated one.
        const QString many = [] {
            QStringList items;
            for (int i = 0; i < 21; ++i)
                items << QStringLiteral("\"https://cdn.example/%1.png\"").arg(i);
            return QLatin1Char('[') + items.join(u',') + QLatin1Char(']');
        }();
        const QString entries = [] {
            QStringList items;
            for (int i = 0; i < 21; ++i)
                items << QStringLiteral(R"({"source":"steam","game":"g%1"})").arg(i);
            return QLatin1Char('[') + items.join(u',') + QLatin1Char(']');
        }();
        const QString files = [] {
            QStringList items;
            for (int i = 0; i < 201; ++i)
                items << QStringLiteral(R"({"object_key":"legacy:%1"})").arg(i);
            return QLatin1Char('[') + items.join(u',') + QLatin1Char(']');
        }();
        // 200 nested arrays are valid JSON, so this is about how deep the gateway is willing to
        // go, not about syntax. The next row puts 100 levels inside a field.
        QTest::newRow("deep") << "raw" << QString(200, u'[') + QString(200, u']');
        QTest::newRow("deep inside common") << "/common/description" << QString(100, u'[') + QString(100, u']');
        QTest::newRow("21 pictures") << "/common/image_urls" << many;
        QTest::newRow("21 entries") << "/platforms" << entries;
        QTest::newRow("201 files") << "/files" << files;
        QTest::newRow("no entries") << "/platforms" << "[]";
        QTest::newRow("entries as object") << "/platforms" << "{}";
        QTest::newRow("entry as text") << "/platforms/1" << R"("x")";
        QTest::newRow("files as object") << "/files" << "{}";
        // 5001 characters of three UTF-8 bytes each, so 15003 bytes on the wire.
        QTest::newRow("long description") << "/common/description" << QStringLiteral("\"") + QString(5001, u'字') + QStringLiteral("\"");
        QTest::newRow("long name") << "/common/name" << QStringLiteral("\"") + QString(201, u'名') + QStringLiteral("\"");
        QTest::newRow("long size") << "/common/size" << QStringLiteral("\"") + QString(201, u'1') + QStringLiteral("\"");
        QTest::newRow("long game") << "/platforms/1/game" << QStringLiteral("\"") + QString(201, u'g') + QStringLiteral("\"");
        // Blanks alone count as no name.
        QTest::newRow("empty name") << "/common/name" << R"("  ")";
        QTest::newRow("empty game") << "/platforms/1/game" << R"("")";
        QTest::newRow("unknown source") << "/platforms/1/source" << R"("nowhere")";
        QTest::newRow("source as number") << "/platforms/1/source" << "3";
        QTest::newRow("category") << "/common/category" << R"("adult")";
        // The raw string needs its own delimiter x, because the value contains a closing
        // parenthesis followed by a quote, which would end a plain one.
        QTest::newRow("video scheme") << "/common/video_url" << R"x("javascript:alert(1)")x";
        QTest::newRow("video too long") << "/common/video_url" << "\"https://v.example/" + QString(2048, u'a') + QStringLiteral("\"");
        QTest::newRow("picture with user info") << "/common/image_urls" << R"(["https://u:p@cdn.example/a.png"])";
        QTest::newRow("picture file") << "/common/image_urls" << R"(["file:///etc/passwd"])";
        // Four backslashes in the C++ source are two in the JSON and one in the path the gateway
        // reads.
        QTest::newRow("picture local path") << "/common/image_urls" << "[\"C:\\\\Users\\\\a.png\"]";
        // Begins with the folder where the gateway's own pictures live and then steps out of it,
        // so looking at the start of the path is not enough.
        QTest::newRow("picture out of media") << "/common/image_urls" << R"(["/media/../gateway.sqlite"])";
        QTest::newRow("picture as number") << "/common/image_urls" << "[1]";
        QTest::newRow("icon with user info") << "/common/icon_url" << R"("https://u@cdn.example/a.png")";
        QTest::newRow("override cover") << "/platforms/1/overrides" << R"({"cover_url":"ftp://x/a.png"})";
        QTest::newRow("override title") << "/platforms/1/overrides" << R"({"title":5})";
        QTest::newRow("override redeem") << "/platforms/1/overrides" << R"({"card_redeem":1})";
        QTest::newRow("overrides as list") << "/platforms/1/overrides" << "[]";
        QTest::newRow("published as text") << "/platforms/1/published" << R"("true")";
        QTest::newRow("card redeem as number") << "/common/card_redeem" << "1";
        QTest::newRow("common missing") << "/common" << "null";
        QTest::newRow("key with a quote") << "/resource_id" << "\"p1\\u0027 OR \\u00271\\u0027=\\u00271\"";
        QTest::newRow("key too long") << "/resource_id" << QStringLiteral("\"") + QString(65, u'p') + QStringLiteral("\"");
    }
    void hostileBodies()
    {
        QFETCH(QString, path);
        QFETCH(QString, value);
        std::string text;
        if (path == QLatin1String("raw")) {
            text = value.toStdString();
        } else {
            Json body = createBody("p7");
            const Json::json_pointer at(path.toStdString());
            // Put a placeholder there, then the raw text, so invalid or deep
            // JSON reaches the gateway as sent.
            body[at] = "@@VALUE@@";
            text = body.dump();
            // The quotes are part of the search, so the text put there replaces the whole JSON
            // string: nine characters and two quotes make the 11 below.
            const auto where = text.find("\"@@VALUE@@\"");
            QVERIFY(where != std::string::npos);
            text.replace(where, 11, value.toStdString());
        }
        const QString before = storedState(*gw);
        const Reply r = saveText(text);
        // The reply is cut to 300 characters so that a long one does not flood the test log.
        QVERIFY2(r.status == 400, r.body.substr(0, 300).c_str());
        QVERIFY(r.isJsonError());
        QCOMPARE(storedState(*gw), before);
    }

    void readRefusals()
    {
        QCOMPARE(read("").status, 400);
        QCOMPARE(read("res-none").status, 404);
        QCOMPARE(read("pk-starfall-pc").status, 404);  // an entry of a resource is not a key of its own
        // In a read an overlong key is simply unknown and gives 404, whereas a save refuses one of
        // 65 characters with 400.
        QCOMPARE(read(std::string(200, 'p')).status, 404);
        // Decodes to res-starfall' OR '1'='1. A 404 shows that the key is compared as one value;
        // taken as part of the SQL text it would have matched rows.
        QCOMPARE(read("res-starfall%27%20OR%20%271%27%3D%271").status, 404);
        // An edit of nothing is not a create.
        QCOMPARE(save(Json{{"resource_id", "res-none"}, {"revision", nullptr}, {"common", common()},
                           {"platforms", Json::array({entry("steam", "x")})}})
                     .status,
                 404);
    }

    // `netdisk add` puts a file on the stand-in and prints a link that
    // inspects to it.
    void netdiskAddCommand()
    {
        QTemporaryDir dir;
        // Only the temporary directory exists at this point, not `data`, so the command has to
        // create its data directory itself. It is apart from the fixture's, so the fixture's
        // running gateway has no part in this.
        const QString data = dir.filePath(QStringLiteral("data"));
        const QString file = dir.filePath(QStringLiteral("Demo.7z.001"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(1234, 'v'));
        // Must come before the process starts, since that opens the file by its path and would
        // miss bytes still in the buffer.
        f.close();
        QProcess p;
        p.start(QStringLiteral(KESTREL_GATEWAY_BIN),
                {QStringLiteral("netdisk"), QStringLiteral("add"), file, QStringLiteral("--code"),
                 QStringLiteral("ab12"), QStringLiteral("--data-dir"), data});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        // Everything on standard output is taken as the link, with only the blanks around it
        // removed. Any other line printed there would make parseShareAddress fail.
        const QString link = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        const auto address = parseShareAddress(link, QStringLiteral("share.feijipan.local"));
        QVERIFY2(address, qPrintable(link));
        QCOMPARE(address->code, QStringLiteral("ab12"));
        // Opened after the command has exited, so what is read here is what it left on disk.
        Storage storage(DatabaseConfig::sqlite(data + QStringLiteral("/gateway.sqlite")));
        storage.open();
        const auto s = storage.netdisk().share(address->shareId);
        QVERIFY(s);
        const auto stored = storage.netdisk().file(s->fileId);
        QVERIFY(stored);
        QCOMPARE(stored->fileName, QStringLiteral("Demo.7z.001"));
        QCOMPARE(stored->bytes, 1234);
        // `storagePath` is relative to the netdisk folder of the data directory. The size on disk
        // must match the 1234 bytes that the row claims.
        QCOMPARE(QFileInfo(data + QStringLiteral("/netdisk/") + stored->storagePath).size(), 1234);

        // No file given, a code with a hyphen in it, and a subcommand other than `add`. Each must
        // end with exit code 2.
        for (const QStringList& bad : {QStringList{QStringLiteral("add")},
                                       QStringList{QStringLiteral("add"), file, QStringLiteral("--code"),
                                                   QStringLiteral("a-b")},
                                       QStringList{QStringLiteral("remove"), file}}) {
            QProcess refused;
            refused.start(QStringLiteral(KESTREL_GATEWAY_BIN), QStringList{QStringLiteral("netdisk")} + bad +
                                                                   QStringList{QStringLiteral("--data-dir"), data});
            QVERIFY(refused.waitForFinished(60000));
            QCOMPARE(refused.exitCode(), 2);
        }
    }
};

// Runs on a QCoreApplication, so no display is needed, while the event loop that qWait uses is
// there. The moc output is included after it because a Q_OBJECT class defined in a .cpp file has
// no header for moc to work on.
QTEST_GUILESS_MAIN(GatewayResourceEditorTest)
#include "gateway_resource_editor_test.moc"
