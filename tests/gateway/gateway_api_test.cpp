// The gateway's HTTP answers, run in-process against a demo station.
#include "gateway_fixture.h"

#include "auth/backoff.h"
#include "content/json_writer.h"
#include "routes/route_context.h"
#include "demo/demo_seed.h"
#include "auth/credentials.h"
#include "options.h"
#include "time_util.h"

#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>
#include <algorithm>
#include <set>
#include <thread>

using namespace kestrel::gw;
using kestrel::gw::test::credentials;
using kestrel::gw::test::GatewayFixture;
using kestrel::gw::test::Reply;

// JSON values compare as their serialised text, which QTest can print.
#define JCOMPARE(actual, expected)                                                                                     \
    QCOMPARE(QString::fromStdString(Json(actual).dump()), QString::fromStdString(Json(expected).dump()))

// Checks the gateway from both sides: requests go over HTTP through the fixture, while the stores
// behind it are read or changed directly, so a test can alter stored state and watch the next
// answer follow. QTest runs init before and cleanup after each test function, and once per row
// where a slot with the suffix _data supplies rows. A few tests call plain functions such as
// packListJson, LoginBackoff::delayFor and parseOptions without a request. A failed QVERIFY or
// QCOMPARE returns from the function it stands in, which decides where state is restored and
// threads are joined.
class GatewayApiTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<GatewayFixture> gw;  // a database of its own for every test
    std::string base() const { return gw->base(); }
    // Returns the new access token. The tests read an empty string as a sign-in that failed.
    std::string signIn(const std::string& name, const std::string& password) { return gw->signIn(name, password); }

private slots:
    // Runs once for each data row too, so rows of one test share no accounts, sessions or login
    // delays. If the start fails, QTest skips the test function itself, so no test has to check
    // gw.
    void init()
    {
        gw = std::make_unique<GatewayFixture>();
        QString error;
        QVERIFY2(gw->start(&error), qPrintable(error));
    }

    // Ends the old gateway before init builds the next. Without the reset, make_unique in init
    // would construct the new fixture while the previous one still existed, because the assignment
    // frees the old object last.
    void cleanup() { gw.reset(); }

    // Compares the public list with the store, then walks through each pack, counting features
    // that the demo data must show at least once.
    void catalogListsPublishedPacksWithEveryMember()
    {
        const Reply r = gw->get("/catalog");
        QCOMPARE(r.status, 200);
        QVERIFY(r.json.is_object() && r.json["packs"].is_array());
        const Json& packs = r.json["packs"];
        // packs(true) counts unpublished packs as well. The demo station holds one draft,
        // pk-draft-unreleased, so the public list must be exactly one shorter.
        QCOMPARE(int(packs.size()), int(gw->storage().catalog().packs(true).size()) - 1);

        const std::vector<std::string> members = {
            "id",          "source",     "source_name", "game",      "title",       "size",          "price",
            "published",   "pinned",     "card_redeem", "parent_id", "resource_id", "resource_name", "category",
            "description", "image_urls", "video_url",   "icon_url",  "cover_url"};
        std::set<std::string> categories;
        std::map<std::string, std::set<std::string>> sourcesOfResource;
        int pinned = 0, free = 0, videos = 0;
        for (const Json& p : packs) {
            // Has to come before the lookups below: p is const, and operator[] on a const JSON
            // object must not be given a missing key. Only presence is checked here, so a member
            // that is null passes.
            for (const std::string& m : members)
                QVERIFY2(p.contains(m), m.c_str());
            QVERIFY(p["id"].is_string() && p["source_name"].is_string());
            // A fractional number such as 29.9 would fail here. The same amount has to arrive as
            // 2990.
            QVERIFY2(p["price"].is_number_integer(), "price travels as integer fen");
            JCOMPARE(p["published"], Json(true));
            QVERIFY(p["id"] != "pk-draft-unreleased");
            QVERIFY(p["image_urls"].is_array());
            // rfind with position 0 can only match at the very start, so this is a starts-with
            // test that doesn't search the rest of the URL.
            QVERIFY(p["icon_url"].get<std::string>().rfind(base() + "/media/icons/", 0) == 0);
            QVERIFY(p["cover_url"].get<std::string>().rfind(base() + "/media/covers/", 0) == 0);
            for (const Json& u : p["image_urls"])
                QVERIFY(u.get<std::string>().rfind(base() + "/media/gallery/", 0) == 0);
            categories.insert(p["category"].get<std::string>());
            pinned += p["pinned"].get<bool>();
            free += p["price"] == 0;
            videos += p["video_url"].is_string();
            // A pack without a resource carries null here and is left out, as get on a null value
            // would throw.
            if (p["resource_id"].is_string())
                sourcesOfResource[p["resource_id"]].insert(p["source"].get<std::string>());
        }
        QVERIFY((categories == std::set<std::string>{"tech", "cg", "madou", "uncategorized"}));
        QVERIFY(pinned >= 2 && pinned <= 3);
        QVERIFY(free >= 1);
        QVERIFY(videos >= 1);
        // The same resource is offered by two different sources. If it were missing, operator[]
        // would add an empty set and the comparison would fail with 0 instead of crashing.
        QCOMPARE(sourcesOfResource["res-starfall"].size(), size_t(2));
    }

    // The catalogue is written as text, not dumped from a tree: every text a
    // pack can hold must come out as the same JSON a dump gives.
    void catalogTextIsWrittenAsJson_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << QStringLiteral("星陨遗迹 PC版");
        QTest::newRow("quotes and backslashes") << QStringLiteral(R"(say "hi" \ C:\path\ "")");
        // The literal is split before b because a hex escape takes as many hex digits as follow:
        // written in one piece, \x7fb would be read as a single, too large character.
        QTest::newRow("control characters") << QString::fromUtf8("a\x01\x08\x09\x0a\x0c\x0d\x1f\x7f" "b");
        // Built from a QChar because a plain C string would end at the zero character and leave
        // the text empty.
        QTest::newRow("nul") << QString(QChar(0)) + QStringLiteral("x");
        QTest::newRow("emoji and CJK") << QStringLiteral("🎮 游戏 ✓ é");
        // Half of a surrogate pair has no UTF-8 form, so toStdString must substitute something for
        // it. The writer has to arrive at the same bytes.
        QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + QStringLiteral("tail");
        // Without escaping, this text would close its own string, set the price to 0 and add a
        // member x, and the result might still parse.
        QTest::newRow("json-like") << QStringLiteral(R"(","price":0,"x":")");
        QTest::newRow("empty") << QString();
    }

    // Tests the string writer alone first, then a whole pack with the same text in nearly all its
    // fields, parsed back from the finished list.
    void catalogTextIsWrittenAsJson()
    {
        QFETCH(QString, text);
        std::string written;
        jsonw::string(written, text);
        // The arguments ask for compact output, keep non-ASCII characters as they are, and replace
        // invalid UTF-8. With the default error handler, dump would throw on invalid bytes.
        QCOMPARE(QString::fromStdString(written),
                 QString::fromStdString(Json(text.toStdString()).dump(-1, ' ', false, Json::error_handler_t::replace)));

        PackRecord p;
        p.id = QStringLiteral("p-") + text;
        p.source = p.sourceName = p.game = p.title = p.size = p.category = p.description = text;
        p.resourceId = p.resourceName = p.parentId = p.videoUrl = text;
        // One entry is a path under /media/ and must gain the host. The other is arbitrary text
        // and must come back unchanged, even when it is empty.
        p.imageUrls = {QStringLiteral("/media/gallery/") + text, text};
        p.coverUrl = QStringLiteral("/media/covers/a.png");
        // A negative amount shows that the sign survives the hand-written number output.
        p.priceCents = -990;
        p.pinned = true;
        p.published = false;
        // The pack is listed twice so that the separator between items is covered. Reading
        // parsed[1] afterwards also proves that the first pack was closed properly.
        const std::string list = packListJson({p, p}, "http://host");
        const Json parsed = Json::parse(list);
        QCOMPARE(int(parsed.size()), 2);
        const Json& pack = parsed[1];
        // Empty text has two meanings in the answer. Fields such as title stay an empty string,
        // while the optional ones, such as resource_id and video_url, become null.
        const Json textOrNull = text.isEmpty() ? Json(nullptr) : Json(text.toStdString());
        for (const char* name : {"source", "source_name", "game", "title", "size", "category", "description"})
            JCOMPARE(pack[name], Json(text.toStdString()));
        for (const char* name : {"resource_id", "resource_name", "parent_id", "video_url"})
            JCOMPARE(pack[name], textOrNull);
        // The outer parentheses keep the comma inside the braces from splitting the macro's
        // arguments. Two plain strings in braces make a JSON array, not an object.
        JCOMPARE(pack["image_urls"], (Json{"http://host/media/gallery/" + text.toStdString(), text.toStdString()}));
        JCOMPARE(pack["cover_url"], Json("http://host/media/covers/a.png"));
        // No icon was set on the record, so the member must be present as null and not as a bare
        // host address.
        JCOMPARE(pack["icon_url"], Json(nullptr));
        JCOMPARE(pack["price"], Json(-990));
        JCOMPARE(pack["pinned"], Json(true));
        JCOMPARE(pack["published"], Json(false));
    }

    // QTest calls this before init, when gw is still null, so the rows must not use base(). An
    // empty prefix stands for it and is resolved in the test itself.
    void catalogUrlsFollowTheHostHeader_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("expectedPrefix");
        QTest::newRow("named host") << "station.example:9000"
                                    << "http://station.example:9000/media/";
        QTest::newRow("ipv6") << "[::1]:8787"
                              << "http://[::1]:8787/media/";
        // A slash or question mark can't be part of a host. Copying this value would put foreign
        // text into the URLs, so the gateway's own address is expected instead.
        QTest::newRow("unusable host falls back") << "evil.example/x?y"
                                                  << "";
    }

    void catalogUrlsFollowTheHostHeader()
    {
        QFETCH(QString, host);
        QFETCH(QString, expectedPrefix);
        const std::string prefix = expectedPrefix.isEmpty() ? base() + "/media/" : expectedPrefix.toStdString();
        const Reply r = gw->get("/catalog", {}, {{"Host", host.toStdString()}});
        QCOMPARE(r.status, 200);
        const std::string icon = r.json["packs"][0]["icon_url"];
        QVERIFY2(icon.rfind(prefix, 0) == 0, icon.c_str());
    }

    void unpublishingRemovesAPackFromTheCatalogue()
    {
        // The pack is published again before the first check, because a failing QVERIFY would
        // leave the function and skip the restoring call.
        gw->storage().catalog().setPackPublished(QStringLiteral("pk-tidal-cg"), false);
        const Reply hidden = gw->get("/catalog");
        gw->storage().catalog().setPackPublished(QStringLiteral("pk-tidal-cg"), true);
        for (const Json& p : hidden.json["packs"])
            QVERIFY(p["id"] != "pk-tidal-cg");
        QVERIFY(gw->get("/catalog").body.find("pk-tidal-cg") != std::string::npos);
    }

    void copiesAnswerWithValidators_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("catalogue") << "/catalog";
        QTest::newRow("texts") << "/content/texts";
        QTest::newRow("plans") << "/membership/plans";
    }

    void copiesAnswerWithValidators()
    {
        QFETCH(QString, path);
        const std::string p = path.toStdString();
        const Reply first = gw->get(p);
        const std::string etag = first.header("ETag");
        // More than two characters means that something stands between the quotes: an empty tag,
        // just a pair of quotes, is refused.
        QVERIFY(etag.size() > 2 && etag.front() == '"' && etag.back() == '"');
        // These forms must all count as a match: the tag itself, its weak form with W/, a list in
        // which it comes second, and the star that matches whatever is current.
        for (const std::string& match : {etag, "W/" + etag, "\"other\", " + etag, std::string("*")}) {
            const Reply same = gw->get(p, {}, {{"If-None-Match", match}});
            QCOMPARE(same.status, 304);
            QVERIFY(same.body.empty());
            QCOMPARE(same.header("ETag"), etag);
        }
        QCOMPARE(gw->get(p, {}, {{"If-None-Match", "\"other\""}}).status, 200);

        // A change through the stores is answered at once, with a new validator.
        CatalogStore& c = gw->storage().catalog();
        // Each of the next three calls alters the answer of one row's path: the catalogue, the
        // texts or the plans. Making all of them lets one test body serve the three rows.
        c.setPackPublished(QStringLiteral("pk-tidal-cg"), false);
        c.setText(QStringLiteral("home.banner2.title"), QStringLiteral("新标题"));
        // The values fill PlanRecord by position, so a field added in its middle would shift them.
        // 90 is the duration in days, 7900 the price, nullopt the missing original price and 15
        // the sort order.
        c.upsertPlan({QStringLiteral("plan-new"), QStringLiteral("季卡"), false, 90, 7900, std::nullopt, {}, true, 15});
        const Reply changed = gw->get(p, {}, {{"If-None-Match", etag}});
        QCOMPARE(changed.status, 200);
        QVERIFY(changed.header("ETag") != etag);
        // Only lengths are compared, so the new values must differ in byte length from the seeded
        // ones. A new title exactly as long as the old one would fail here although the body had
        // changed.
        QCOMPARE(changed.body.size() == first.body.size(), false);
    }

    void textsAndPlans()
    {
        const Reply texts = gw->get("/content/texts");
        QCOMPARE(texts.status, 200);
        QVERIFY(texts.json["texts"].is_object());
        // Settings travel as text, so a switch that is on is the string 1, not a number or a
        // boolean.
        JCOMPARE(texts.json["texts"]["home.banner2.enabled"], Json("1"));
        JCOMPARE(texts.json["texts"]["home.banner2.action"], Json("membership"));
        JCOMPARE(texts.json["texts"]["home.banner2.image"], Json(base() + "/media/banners/membership.jpg"));

        const Reply plans = gw->get("/membership/plans");
        QCOMPARE(plans.status, 200);
        const Json& list = plans.json["plans"];
        QVERIFY(list.is_array() && list.size() >= 2);
        // Starts below zero so that a first plan with sort order 0 passes. Equal neighbours are
        // allowed; only a falling order fails.
        int lastOrder = -1;
        for (const Json& p : list) {
            for (const char* key : {"id", "name", "permanent", "duration_days", "price_cents", "original_price_cents",
                                    "description", "published", "sort_order"})
                QVERIFY2(p.contains(key), key);
            QVERIFY(p["price_cents"].is_number_integer());
            QVERIFY(p["sort_order"].get<int>() >= lastOrder);
            lastOrder = p["sort_order"];
        }
        JCOMPARE(list[0]["name"], Json("月卡"));
        JCOMPARE(list[0]["price_cents"], Json(2990));
        JCOMPARE(list[0]["original_price_cents"], Json(3990));
    }

    void unpublishedPlansAreNotOffered()
    {
        PlanRecord hidden;
        hidden.id = QStringLiteral("plan-hidden");
        hidden.name = QStringLiteral("内部测试");
        hidden.published = false;
        gw->storage().catalog().upsertPlan(hidden);
        // Searching the raw body finds the id wherever it might appear, not just in the id member
        // of a plan.
        QVERIFY(gw->get("/membership/plans").body.find("plan-hidden") == std::string::npos);
    }

    // Covers three states in turn: no release, one published, and withdrawn again. The last must
    // look like the first.
    void updatesLatestOnlyOncePublished()
    {
        const Reply none = gw->get("/updates/latest");
        QCOMPARE(none.status, 404);
        QVERIFY(none.isJsonError());

        ReleaseRecord release;
        release.version = QStringLiteral("0.10.50");
        release.releaseUrl = QStringLiteral("https://downloads.example/kestrel-0.10.50.exe");
        release.notes = QStringLiteral("修复下载问题");
        // A SHA-256 value is 256 bits, which makes 64 hex digits of 4 bits each.
        release.sha256 = QString(64, QLatin1Char('a'));
        gw->storage().catalog().publishRelease(release);
        const Reply latest = gw->get("/updates/latest");
        // The record above names no platform, so this call only takes it away if windows is the
        // platform it carries by default. The final 404 proves that. The answer under test has
        // already been read into latest.
        gw->storage().catalog().withdrawRelease(QStringLiteral("windows"));

        QCOMPARE(latest.status, 200);
        JCOMPARE(latest.json["version"], Json("0.10.50"));
        JCOMPARE(latest.json["release_url"], Json("https://downloads.example/kestrel-0.10.50.exe"));
        JCOMPARE(latest.json["notes"], Json("修复下载问题"));
        JCOMPARE(latest.json["sha256"], Json(std::string(64, 'a')));
        JCOMPARE(latest.json["mandatory"], Json(false));
        QCOMPARE(gw->get("/updates/latest").status, 404);
    }

    void registerThenUseTheAccount()
    {
        const Reply reg = gw->post("/auth/register", credentials("new_user_1", "secret12"));
        QCOMPARE(reg.status, 201);
        const std::string token = reg.json["access_token"];
        // Base64 carries 6 bits per character: 256 / 6 is 42.7, rounded up to 43. A padded form
        // would have 44 characters.
        QCOMPARE(token.size(), size_t(43));  // 256 bits, URL-safe Base64
        JCOMPARE(reg.json["member_until"], Json(nullptr));
        JCOMPARE(reg.json["owned"], Json::array());

        const Reply me = gw->get("/account/me", token);
        QCOMPARE(me.status, 200);
        JCOMPARE(me.json["member_until"], Json(nullptr));
        JCOMPARE(me.json["owned"], Json::array());
        // A pair of a string and a value inside double braces becomes an object with one member,
        // so this expects items with an empty list, not an array of two elements.
        JCOMPARE(gw->get("/account/history", token).json, (Json{{"items", Json::array()}}));
        JCOMPARE(gw->get("/tickets/mine", token).json, (Json{{"tickets", Json::array()}}));

        // The name is taken, whatever its letter case.
        for (const char* name : {"new_user_1", "NEW_USER_1"}) {
            const Reply again = gw->post("/auth/register", credentials(name, "another1"));
            QCOMPARE(again.status, 409);
            QVERIFY(again.isJsonError());
        }
    }

    // The first token must stop working merely because the same user signed in again; nothing is
    // revoked by hand and the clock isn't moved.
    void aNewSignInEndsTheEarlierSession()
    {
        QCOMPARE(gw->post("/auth/register", credentials("single_session", "secret12")).status, 201);
        const std::string first = signIn("single_session", "secret12");
        const std::string second = signIn("single_session", "secret12");
        QVERIFY(!first.empty() && !second.empty() && first != second);
        QCOMPARE(gw->get("/account/me", first).status, 401);
        QCOMPARE(gw->get("/account/me", second).status, 200);
    }

    void tokensAreStoredOnlyAsHashes()
    {
        const std::string token = signIn("demo_member", "member123");
        QVERIFY(!token.empty());
        QSqlQuery q = gw->storage().database().exec(QStringLiteral("SELECT token_hash FROM sessions"));
        // The loop would also pass on an empty table. This flag makes sure that at least one row
        // really holds the hash of the token just issued.
        bool found = false;
        while (q.next()) {
            QVERIFY(q.value(0).toString().toStdString() != token);
            found = found || q.value(0).toString() == tokenHash(QString::fromStdString(token));
        }
        QVERIFY(found);
        QSqlQuery users = gw->storage().database().exec(QStringLiteral("SELECT password_hash FROM users"));
        // The stored text begins with the name of its algorithm, so a plain password or another
        // hash type would fail for whichever user has it.
        while (users.next())
            QVERIFY(users.value(0).toString().startsWith(QLatin1String("$argon2id$")));
    }

    void malformedRequestsAreRefused_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        const QByteArray longName = QByteArray(33, 'a');
        // Both endpoints get the same rows, so sign-in must refuse malformed input with the same
        // status as registration, before it becomes a matter of right or wrong password.
        for (const char* path : {"/auth/register", "/auth/login"}) {
            const QString p = QString::fromLatin1(path);
            // The path goes into the row name because each description is used twice, and it tells
            // the two apart in the test output.
            auto row = [&](const char* name, const QByteArray& body, int status) {
                QTest::newRow(qPrintable(p + QLatin1Char(' ') + QLatin1String(name))) << p << body << status;
            };
            row("two-letter name", R"({"username":"ab","password":"secret12","device_id":"d"})", 400);
            // One letter over the limit: 33 is refused here, while
            // boundaryNamesAndPasswordsAreAccepted registers a name of 32.
            row("33-letter name", R"({"username":")" + longName + R"(","password":"secret12","device_id":"d"})", 400);
            row("chinese name", R"({"username":"用户名称","password":"secret12","device_id":"d"})", 400);
            row("hyphen", R"({"username":"bad-name","password":"secret12","device_id":"d"})", 400);
            row("blank around name", R"({"username":" spaced ","password":"secret12","device_id":"d"})", 400);
            row("short password", R"({"username":"good_name","password":"12345","device_id":"d"})", 400);
            // Five characters but 15 bytes in UTF-8. The minimum of six must therefore be counted
            // in characters, or this password would pass.
            row("short chinese password", R"({"username":"good_name","password":"密码五个字","device_id":"d"})", 400);
            row("name not a string", R"({"username":12345,"password":"secret12"})", 400);
            row("password missing", R"({"username":"good_name"})", 400);
            row("password null", R"({"username":"good_name","password":null})", 400);
            row("device id a number", R"({"username":"good_name","password":"secret12","device_id":7})", 400);
            row("array body", R"(["good_name","secret12"])", 400);
            row("broken json", R"({"username":"good_name",)", 400);
            row("empty body", "", 400);
            // The bytes ff and fe can't occur in UTF-8, so the body is bad JSON even though its
            // structure looks right.
            row("invalid utf-8", "{\"username\":\"\xff\xfe\",\"password\":\"secret12\"}", 400);
        }
    }

    void malformedRequestsAreRefused()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        const Reply r = gw->post(path.toStdString(), body.toStdString());
        QCOMPARE(r.status, status);
        QVERIFY2(r.isJsonError(), r.body.c_str());
        // Only the beginning is compared, which leaves room for a parameter such as a charset
        // after the type.
        QVERIFY(r.contentType.rfind("application/json", 0) == 0);
    }

    void boundaryNamesAndPasswordsAreAccepted_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::newRow("three letters") << "abc"
                                       << "123456";
        QTest::newRow("32 letters") << QString(32, QLatin1Char('z')) << "123456";
        // Blanks count as characters and must not be trimmed from a password. Around a name they
        // are refused, as the malformed rows show.
        QTest::newRow("six blanks") << "blank_pw"
                                    << "      ";
        QTest::newRow("chinese password") << "cn_pw_user"
                                          << "六个汉字密码";
    }

    void boundaryNamesAndPasswordsAreAccepted()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QCOMPARE(gw->post("/auth/register", credentials(name.toStdString(), password.toStdString())).status, 201);
        // Signing in afterwards shows that the password was stored as given: one cut or altered on
        // registration would not match now.
        QVERIFY(!signIn(name.toStdString(), password.toStdString()).empty());
    }

    // Sends the same wrong password to an existing and a missing name in step and records both
    // answers. Status and Retry-After must agree in each round, otherwise the reply would reveal
    // which names are registered.
    void wrongPasswordAndUnknownNameAnswerAlike()
    {
        QCOMPARE(gw->post("/auth/register", credentials("victim_user", "correct1")).status, 201);
        std::vector<std::pair<int, std::string>> known, unknown;
        for (int i = 0; i < 6; ++i) {
            for (auto [name, log] : {std::pair{"victim_user", &known}, std::pair{"nobody_here", &unknown}}) {
                const Reply r = gw->post("/auth/login", credentials(name, "wrong-pw"));
                QVERIFY2(r.isJsonError(), r.body.c_str());
                log->emplace_back(r.status, r.header("Retry-After"));
            }
            gw->advanceClock(100);  // less than the first delay
        }
        QVERIFY(known == unknown);
        // Each free attempt must be answered with 401 and the rest with 429. Six rounds suffice
        // only while kFreeAttempts is below 6; a higher value needs a longer loop.
        QCOMPARE(int(std::count_if(known.begin(), known.end(), [](auto& r) { return r.first == 401; })),
                 LoginBackoff::kFreeAttempts);
        QCOMPARE(known.back().first, 429);

        // Once the back-off has run out, the right password works and ends the streak.
        gw->advanceClock(LoginBackoff::kMaxDelay.count());
        QVERIFY(!signIn("victim_user", "correct1").empty());
        // Two failures in a row must both give 401. Had the success not cleared the count, the
        // earlier failures would still be added and the second attempt would run into a 429.
        QCOMPARE(gw->post("/auth/login", credentials("victim_user", "wrong-pw")).status, 401);
        QCOMPARE(gw->post("/auth/login", credentials("victim_user", "wrong-pw")).status, 401);
    }

    void backoffGrowsAndIsCapped()
    {
        using std::chrono::milliseconds;
        // The argument is the number of failures so far. Up to one below kFreeAttempts there is no
        // wait; at kFreeAttempts the first delay applies, and one more failure doubles it.
        QVERIFY(LoginBackoff::delayFor(0) == milliseconds(0));
        QVERIFY(LoginBackoff::delayFor(LoginBackoff::kFreeAttempts - 1) == milliseconds(0));
        QVERIFY(LoginBackoff::delayFor(LoginBackoff::kFreeAttempts) == LoginBackoff::kFirstDelay);
        QVERIFY(LoginBackoff::delayFor(LoginBackoff::kFreeAttempts + 1) == 2 * LoginBackoff::kFirstDelay);
        // Doubling hundreds of times would overflow a 64-bit count, so the cap has to hold for
        // large numbers of failures too, not only just above the limit.
        QVERIFY(LoginBackoff::delayFor(1000) == LoginBackoff::kMaxDelay);
    }

    void refusedTokens_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("authorization");
        for (const char* path : {"/account/me", "/account/history", "/tickets/mine"}) {
            const QString p = QString::fromLatin1(path);
            // An empty string means that no Authorization header is sent at all, which differs
            // from the last row, where the header is there but holds no token.
            QTest::newRow(qPrintable(p + QStringLiteral(" missing"))) << p << QString();
            QTest::newRow(qPrintable(p + QStringLiteral(" unknown"))) << p << "Bearer not-a-real-token";
            QTest::newRow(qPrintable(p + QStringLiteral(" other scheme"))) << p << "Basic ZGVtbzpkZW1v";
            QTest::newRow(qPrintable(p + QStringLiteral(" empty bearer"))) << p << "Bearer ";
        }
    }

    void refusedTokens()
    {
        QFETCH(QString, path);
        QFETCH(QString, authorization);
        httplib::Headers headers;
        if (!authorization.isEmpty())
            headers.emplace("Authorization", authorization.toStdString());
        const Reply r = gw->get(path.toStdString(), {}, headers);
        QCOMPARE(r.status, 401);
        QVERIFY(r.isJsonError());
    }

    void revokedTokensAreRefused()
    {
        const std::string token = signIn("demo_owner", "owner123");
        QCOMPARE(gw->get("/account/me", token).status, 200);
        // The store is addressed by hash because it never holds the token itself, so the test has
        // to hash its copy first.
        QVERIFY(gw->storage().sessions().revokeTokenHash(tokenHash(QString::fromStdString(token))));
        QCOMPARE(gw->get("/account/me", token).status, 401);

        const std::string next = signIn("demo_owner", "owner123");
        // The count must be 1, not 2: the session revoked above no longer counts, and only the new
        // one is left to end.
        QCOMPARE(gw->storage().sessions().revokeSessionsOf(QStringLiteral("demo_owner")), 1);
        const Reply r = gw->get("/tickets/mine", next);
        QCOMPARE(r.status, 401);
        QVERIFY(r.isJsonError());
    }

    void demoUsersSignIn_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("memberYear");  // 0: no membership
        QTest::addColumn<QStringList>("owned");
        // Taken from today's date because the member's end date moves with the time of seeding. A
        // fixed year would make the test fail later on.
        const int nextYear = QDate::currentDate().year() + 1;
        QTest::newRow("member") << "demo_member"
                                << "member123" << nextYear << QStringList();
        QTest::newRow("permanent") << "demo_forever"
                                   << "forever123" << 2099 << QStringList();
        QTest::newRow("owner") << "demo_owner"
                               << "owner123" << 0 << QStringList{QStringLiteral("pk-moonlit-cg")};
    }

    void demoUsersSignIn()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(int, memberYear);
        QFETCH(QStringList, owned);
        const Reply r = gw->post("/auth/login", credentials(name.toStdString(), password.toStdString()));
        QCOMPARE(r.status, 200);
        if (memberYear == 0) {
            JCOMPARE(r.json["member_until"], Json(nullptr));
        } else {
            const auto until = parseIsoUtc(QString::fromStdString(r.json["member_until"].get<std::string>()));
            QVERIFY(until.has_value());
            // Two years are accepted. With a run in 2030, memberYear is 2031 and an end in 2031 or
            // 2032 passes, so the result doesn't hinge on the day of the year.
            QVERIFY(until->date().year() >= memberYear);
            QVERIFY(until->date().year() <= memberYear + 1);
        }
        QStringList got;
        for (const Json& id : r.json["owned"])
            got << QString::fromStdString(id.get<std::string>());
        // Compares the whole list, so an extra pack fails as well as a missing one.
        QCOMPARE(got, owned);
        const std::string token = r.json["access_token"];
        const Reply history = gw->get("/account/history", token);
        QCOMPARE(history.status, 200);
        QVERIFY(!history.json["items"].empty());
        for (const Json& item : history.json["items"])
            for (const char* key : {"id", "type", "status", "title", "time"})
                QVERIFY2(item.contains(key), key);
    }

    void ticketsOfTheUser()
    {
        const std::string token = signIn("demo_owner", "owner123");
        const Reply r = gw->get("/tickets/mine", token);
        QCOMPARE(r.status, 200);
        QCOMPARE(int(r.json["tickets"].size()), 1);
        const Json& t = r.json["tickets"][0];
        for (const char* key : {"id", "subject", "detail", "state", "messages"})
            QVERIFY2(t.contains(key), key);
        JCOMPARE(t["state"], Json("已处理"));
        // The last message comes from the admin, which fits the state checked above, the one for a
        // ticket that has been dealt with.
        JCOMPARE(t["messages"].back()["author_type"], Json("admin"));
        // Nobody else sees it (the demo member has an open ticket of their own).
        const Reply other = gw->get("/tickets/mine", signIn("demo_member", "member123"));
        QCOMPARE(int(other.json["tickets"].size()), 1);
        QVERIFY(other.json["tickets"][0]["id"] != t["id"]);
        JCOMPARE(other.json["tickets"][0]["state"], Json("待处理"));
    }

    void membershipAndPacksGrantedThroughStorage()
    {
        QCOMPARE(gw->post("/auth/register", credentials("grant_user", "secret12")).status, 201);
        const std::string token = signIn("grant_user", "secret12");
        // Given in UTC so that the expected text below has the same digits whatever time zone the
        // test machine is in.
        const QDateTime until(QDate(2031, 2, 3), QTime(4, 5, 6), QTimeZone::utc());
        QVERIFY(gw->storage().users().setMemberUntil(QStringLiteral("grant_user"), until));
        QVERIFY(gw->storage().users().grantPack(QStringLiteral("grant_user"), QStringLiteral("pk-neon-story")));
        QVERIFY(!gw->storage().users().setMemberUntil(QStringLiteral("no_such_user"), until));
        // The token was issued before the grants. Seeing them here shows that the account is read
        // at the time of the request and not frozen at sign-in.
        const Reply me = gw->get("/account/me", token);
        JCOMPARE(me.json["member_until"], Json("2031-02-03T04:05:06Z"));
        // A single string in braces makes an array with one element, which is the shape of owned.
        JCOMPARE(me.json["owned"], (Json{"pk-neon-story"}));
        QVERIFY(gw->storage().users().setMemberUntil(QStringLiteral("grant_user"), std::nullopt));
        JCOMPARE(gw->get("/account/me", token).json["member_until"], Json(nullptr));
    }

    void mediaServesPictures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("contentType");
        // The first bytes of the file format. They show that the content really is a PNG or JPEG,
        // whatever the file's extension and the Content-Type say.
        QTest::addColumn<QByteArray>("magic");
        QTest::newRow("icon png") << "icons/pk-starfall-pc.png"
                                  << "image/png" << QByteArray("\x89PNG", 4);
        QTest::newRow("cover jpeg") << "covers/pk-starfall-pc.jpg"
                                    << "image/jpeg" << QByteArray("\xff\xd8\xff", 3);
        QTest::newRow("gallery jpeg") << "gallery/pk-moonlit-cg-4.jpg"
                                      << "image/jpeg" << QByteArray("\xff\xd8\xff", 3);
    }

    void mediaServesPictures()
    {
        QFETCH(QString, path);
        QFETCH(QString, contentType);
        QFETCH(QByteArray, magic);
        const Reply r = gw->get("/media/" + path.toStdString());
        QCOMPARE(r.status, 200);
        QCOMPARE(QString::fromStdString(r.contentType), contentType);
        QFile file(gw->mediaDir() + QLatin1Char('/') + path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QByteArray::fromStdString(r.body), file.readAll());
        QVERIFY(QByteArray::fromStdString(r.body).startsWith(magic));
    }

    void demoPicturesHaveTheirSizes()
    {
        // A missing or unreadable file gives a null image of size 0 by 0, so this also fails when
        // the picture wasn't created.
        QCOMPARE(QImage(gw->mediaDir() + QStringLiteral("/icons/pk-neon-story.png")).size(), QSize(256, 256));
        QCOMPARE(QImage(gw->mediaDir() + QStringLiteral("/covers/pk-neon-story.jpg")).size(), QSize(1280, 720));
        const Reply catalog = gw->get("/catalog");
        int galleries = 0;
        for (const Json& p : catalog.json["packs"]) {
            const size_t n = p["image_urls"].size();
            // A pack has either no gallery or two to four pictures; a gallery with a single
            // picture is not expected.
            QVERIFY(n == 0 || (n >= 2 && n <= 4));
            galleries += n > 0;
        }
        QVERIFY(galleries >= 2);
    }

    void mediaRefusesPathsOutsideItsFolder_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("dot dot") << "/media/../secret.png";
        QTest::newRow("encoded dot dot") << "/media/%2e%2e/secret.png";
        // Here the separators are encoded. A check made on the raw path would see one
        // harmless-looking file name, so it has to work on the decoded text.
        QTest::newRow("encoded slash") << "/media/icons/..%2f..%2fsecret.png";
        QTest::newRow("backslash") << "/media/icons\\..\\..\\secret.png";
        QTest::newRow("encoded backslash") << "/media/icons%5c..%5c..%5csecret.png";
        QTest::newRow("absolute") << "/media//etc/hostname";
        QTest::newRow("encoded absolute") << "/media/%2fetc%2fhostname";
        // The path has no dots or odd characters and lies inside the folder by name. Only
        // following the link shows that its target is elsewhere.
        QTest::newRow("symlink out") << "/media/icons/escape.png";
        QTest::newRow("missing") << "/media/icons/missing.png";
        // This file does exist in the media folder, so the refusal must come from its type and not
        // from a failed lookup.
        QTest::newRow("not a picture") << "/media/notes.txt";
        QTest::newRow("folder") << "/media/icons";
    }

    void mediaRefusesPathsOutsideItsFolder()
    {
        QFETCH(QString, path);
        QFile secret(gw->dataDir() + QStringLiteral("/secret.png"));
        // Files are created only when the secret isn't there yet, since QFile::link fails if the
        // link name already exists.
        if (!secret.exists()) {
            QVERIFY(secret.open(QIODevice::WriteOnly));
            secret.write("SECRET");
            // Closing writes the text to disk before the request. The notes file is closed by its
            // destructor at the end of the block, also in time.
            secret.close();
            QVERIFY(QFile::link(secret.fileName(), gw->mediaDir() + QStringLiteral("/icons/escape.png")));
            QFile notes(gw->mediaDir() + QStringLiteral("/notes.txt"));
            QVERIFY(notes.open(QIODevice::WriteOnly));
            notes.write("notes");
        }
        const Reply r = gw->get(path.toStdString());
        // Either status is a proper refusal and the test doesn't fix which path gets which. What
        // matters is a JSON error without the secret's content.
        QVERIFY2(r.status == 400 || r.status == 404, qPrintable(QString::number(r.status)));
        QVERIFY(r.isJsonError());
        QVERIFY(r.body.find("SECRET") == std::string::npos);
    }

    void unknownPathsAnswerJson()
    {
        const Reply r = gw->get("/no/such/endpoint");
        QCOMPARE(r.status, 404);
        QVERIFY(r.isJsonError());
    }

    void concurrentAccountsStayConsistent()
    {
        constexpr int kThreads = 6;
        std::vector<std::thread> threads;
        // Each thread writes just its own element and the vector isn't resized, so no lock is
        // needed. A thread that gives up early leaves its 0, which the loop at the end reports.
        std::vector<int> meStatus(kThreads, 0);
        for (int i = 0; i < kThreads; ++i) {
            // The index is captured by value because the loop goes on changing i while the thread
            // runs. The checks stay out of the lambda, where a failed macro would only return from
            // the thread.
            threads.emplace_back([this, i, &meStatus] {
                const std::string name = "parallel_" + std::to_string(i);
                const Reply reg = gw->post("/auth/register", credentials(name, "secret12"));
                if (reg.status != 201)
                    return;
                meStatus[i] = gw->get("/account/me", reg.json["access_token"].get<std::string>()).status;
            });
        }
        // All threads must be joined before the first QCOMPARE: it may return early, and
        // destroying a thread that is still joinable ends the whole program.
        for (auto& t : threads)
            t.join();
        for (int i = 0; i < kThreads; ++i)
            QCOMPARE(meStatus[i], 200);
    }

    // Seeds a second time over data that was edited in between. Neither duplicates nor a reset of
    // the edited title may result.
    void seedingAgainChangesNothing()
    {
        const qsizetype packs = gw->storage().catalog().packs(true).size();
        const qsizetype plans = gw->storage().catalog().plans(true).size();
        gw->storage().catalog().setText(QStringLiteral("home.banner2.title"), QStringLiteral("运营改过的标题"));
        kestrel::gw::demo::seedDemo(gw->storage(), gw->mediaDir());
        QCOMPARE(gw->storage().catalog().packs(true).size(), packs);
        QCOMPARE(gw->storage().catalog().plans(true).size(), plans);
        QCOMPARE(gw->storage().catalog().texts().value(QStringLiteral("home.banner2.title")),
                 QStringLiteral("运营改过的标题"));
        // The demo accounts must survive as well, with their passwords still valid.
        QVERIFY(!signIn("demo_forever", "forever123").empty());
    }

    void options_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("valid");
        QTest::newRow("defaults") << QStringList() << true;
        QTest::newRow("full") << QStringList{"--host",        "0.0.0.0", "--port",     "9000",  "--db",
                                             "/tmp/x.sqlite", "--demo",  "--data-dir", "/tmp/d"}
                              << true;
        QTest::newRow("tls") << QStringList{"--tls-port", "8443", "--tls-cert", "c.pem", "--tls-key", "k.pem"} << true;
        // TLS needs the port, the certificate and the key together; two of the three are an error,
        // not a silent fall back to plain HTTP.
        QTest::newRow("tls without key") << QStringList{"--tls-port", "8443", "--tls-cert", "c.pem"} << false;
        // The two options name different databases, so giving both is refused instead of letting
        // one win.
        QTest::newRow("db and postgres") << QStringList{"--db", "a", "--postgres", "dbname=x"} << false;
        // Ports end at 65535. Cut down to 16 bits, 70000 would turn into 4464, so it has to be
        // rejected before any narrowing.
        QTest::newRow("bad port") << QStringList{"--port", "70000"} << false;
        QTest::newRow("port missing") << QStringList{"--port"} << false;
        QTest::newRow("unknown") << QStringList{"--frobnicate"} << false;
    }

    void options()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, valid);
        const OptionsResult r = parseOptions(args);
        QCOMPARE(r.options.has_value(), valid);
        // Together with the line above, this requires exactly one outcome: options without an
        // error text, or an error text without options.
        QCOMPARE(r.error.isEmpty(), valid);
        if (args.isEmpty()) {
            QCOMPARE(r.options->host, QStringLiteral("127.0.0.1"));
            QCOMPARE(r.options->port, 8787);
            // No database file was given, so the path is worked out. Only its end is compared
            // because the folder in front may differ between machines.
            QVERIFY(r.options->effectiveDbFile().endsWith(QLatin1String("/gateway.sqlite")));
        }
    }
};

// Starts a QCoreApplication without a GUI, so the tests run on machines with no display; loading a
// QImage from a file works without one.
QTEST_GUILESS_MAIN(GatewayApiTest)
#include "gateway_api_test.moc"
