// Signing in, the session's membership and its refresh, against a recording fake gateway.
#include "account/login_form.h"
#include "context/app_context.h"
#include "core/time_text.h"
#include "model/errors.h"
#include "support/fake_http_server.h"
#include "support/test_env.h"

#include <QTimer>
#include <QtTest>
#include <ctime>

using namespace kestrel;
using namespace kestrel::test;

// Lets SignInField travel in a QVariant, which the test table needs for its `field` column. The
// macro must stand at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(SignInField)

namespace {

// Must stay equal to the access_token in kLoginAnswer: tests compare the session's token and the
// Bearer headers with it.
const std::string kToken = "tok-1";
// The username here differs from the one typed, so a session that took its name from the answer
// instead of the form would be noticed.
const std::string kLoginAnswer =
    R"({"access_token":"tok-1","username":"ignored","member_until":"2030-01-01T00:00:00Z","owned":["pk-a","pk-b"]})";

// Runs `task` and gives the text form of its failure, or an empty text.
QString failureOf(QCoro::Task<void> task)
{
    // Running the task brings its exception back to this thread of control, where errorText()
    // turns it into the text the tables compare. A task that succeeds gives the empty text, so an
    // empty `error` column means that no failure is expected.
    try {
        run(std::move(task));
    } catch (const std::exception& e) {
        return errorText(e);
    }
    return {};
}

// Without a time spec QDateTime takes local time, which initTestCase fixes at UTC+8. So
// local(2030, 1, 1, 8) is the same instant as 2030-01-01T00:00:00Z.
QDateTime local(int y, int m, int d, int h = 0, int min = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min));
}

// Scripts the two reads that signInAndLoad() makes after the login, for tests that care only about
// the login's own answer.
void scriptEmptyLists(FakeHttpServer& server)
{
    server.json("GET", "/account/history", 200, R"({"items":[]})");
    server.json("GET", "/tickets/mine", 200, R"({"tickets":[]})");
}

// Opens a session without any request, so the server's log holds only what the test itself causes.
// The token defaults to kToken; membership and packs default to none. Calling it on an open
// session replaces the token, which the test for late answers relies on.
void signInDirectly(Services s, const QString& token = QString::fromStdString(kToken),
                    std::optional<QDateTime> memberUntil = std::nullopt, QSet<QString> owned = {})
{
    s.session.begin(QStringLiteral("kestrel_user"), token, std::move(memberUntil), std::move(owned));
}

// What the sign-in dialog does: the session, then the user's records and tickets.
QCoro::Task<void> signInAndLoad(Services s, QString name, QString password, bool registering)
{
    // The login comes first because the loads need its token. If it throws, the coroutine ends
    // here and neither list is requested.
    co_await s.session.login(name, password, registering);
    co_await s.accountHistory.loadAccountHistory();
    co_await s.tickets.loadTickets();
}

}  // namespace

// Most tests here script a FakeHttpServer, write its address into the configuration, and only then
// create an AppContext whose services they call. They check both ends: the state left in the
// session and lists, and the requests the server recorded. Tables feed the cases that differ only
// in input, with an invalid QDateTime standing for "no date". Where an answer must not change
// something, the test first puts in a recognisable value and looks for it afterwards. Local dates
// throughout depend on the time zone set in initTestCase, which runs before any table is built.
class SessionTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Gateway times are UTC; the client shows them on a UTC+8 machine.
        qputenv("TZ", "Asia/Shanghai");
        // Makes the C library read TZ again; changing the variable alone does not promise that a
        // zone already loaded is replaced.
        tzset();
    }

    void formChecks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<bool>("registering");
        // The one field that is reported, or None when the form may be sent. When several inputs
        // are wrong, the order of the checks decides.
        QTest::addColumn<SignInField>("field");

        const QString pw = QStringLiteral("secret1");
        QTest::newRow("plain") << "kestrel_user" << pw << "" << false << SignInField::None;
        // Blanks and tabs around the name are dropped before it is checked, while the "inner
        // blank" row shows that one in the middle is refused.
        QTest::newRow("blanks around the name") << "  kestrel_user \t" << pw << "" << false << SignInField::None;
        QTest::newRow("3 characters") << "abc" << pw << "" << false << SignInField::None;
        // The upper limit is included: 32 letters pass and 33 fail, just as 3 pass and 2 fail at
        // the lower end.
        QTest::newRow("32 characters") << QString(32, u'a') << pw << "" << false << SignInField::None;
        QTest::newRow("2 characters") << "ab" << pw << "" << false << SignInField::Name;
        QTest::newRow("33 characters") << QString(33, u'a') << pw << "" << false << SignInField::Name;
        // Four characters, so the length is fine; only the kind of character is refused.
        QTest::newRow("chinese") << QStringLiteral("红隼用户") << pw << "" << false << SignInField::Name;
        QTest::newRow("hyphen") << "kestrel-user" << pw << "" << false << SignInField::Name;
        QTest::newRow("inner blank") << "kestrel user" << pw << "" << false << SignInField::Name;
        QTest::newRow("blanks only") << "     " << pw << "" << false << SignInField::Name;
        // All three inputs are wrong: the name is too short, the password has one character, and
        // the confirmation differs. Only the name is reported.
        QTest::newRow("name checked first") << "ab"
                                            << "1"
                                            << "2" << true << SignInField::Name;
        QTest::newRow("5-character password") << "kestrel_user"
                                              << "12345"
                                              << "" << false << SignInField::Password;
        // Six characters with the blanks, four without. It passes, so the length is counted on the
        // password as typed.
        QTest::newRow("password not trimmed") << "kestrel_user"
                                              << " 1234 "
                                              << "" << false << SignInField::None;
        QTest::newRow("six spaces") << "kestrel_user"
                                    << "      "
                                    << "" << false << SignInField::None;
        // The confirmation is compared only when registering, so a leftover text in that field
        // does not block a sign-in.
        QTest::newRow("login ignores confirm") << "kestrel_user" << pw << "other" << false << SignInField::None;
        QTest::newRow("register, same confirm") << "kestrel_user" << pw << pw << true << SignInField::None;
        QTest::newRow("register, trailing space") << "kestrel_user" << pw << pw + " " << true << SignInField::Confirm;
        // Too short and also different from its confirmation; the length is checked first, so the
        // password is named.
        QTest::newRow("register, short before mismatch") << "kestrel_user"
                                                         << "123"
                                                         << "x" << true << SignInField::Password;
    }
    void formChecks()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, confirm);
        QFETCH(bool, registering);
        QFETCH(SignInField, field);
        const SignInCheck check = validateSignIn(name, password, confirm, registering);
        QCOMPARE(check.field, field);
        // Each field has exactly one message, so the expected text follows from the field and
        // needs no column. None goes with an empty text.
        const QString expected = field == SignInField::Name
                                     ? QStringLiteral("账号格式不正确：请使用 3–32 位英文、数字或下划线。")
                                 : field == SignInField::Password ? QStringLiteral("密码至少需要 6 位。")
                                 : field == SignInField::Confirm  ? QStringLiteral("两次输入的密码不一致。")
                                                                  : QString();
        QCOMPARE(check.message, expected);
    }

    void gatewayTimes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");  // invalid: no date
        // The instant that the first rows all describe in different spellings.
        const QDateTime newYearUtc(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC);
        QTest::newRow("UTC") << "2030-01-01T00:00:00Z" << newYearUtc;
        QTest::newRow("milliseconds") << "2030-01-01T00:00:00.250Z" << newYearUtc.addMSecs(250);
        QTest::newRow("blank separator") << "2030-01-01 00:00:00Z" << newYearUtc;
        QTest::newRow("blank before Z") << "2030-01-01 00:00:00 Z" << newYearUtc;
        QTest::newRow("lower-case z") << "2030-01-01T00:00:00z" << newYearUtc;
        // 08:00 at +08:00 is 00:00 UTC. The blank before the offset must not turn the text into
        // one without a zone.
        QTest::newRow("blank before offset") << "2030-01-01 08:00:00 +08:00" << newYearUtc;
        QTest::newRow("offset") << "2030-01-01T08:00:00+08:00" << newYearUtc;
        // With no zone the text is taken as local time, and 08:00 at UTC+8 is again midnight UTC.
        // On a machine without the zone set above, this row would fail.
        QTest::newRow("no zone is local") << "2030-01-01T08:00:00" << newYearUtc;
        // Local midnight comes eight hours before midnight UTC, so the expected instant is
        // 2029-12-31T16:00:00Z.
        QTest::newRow("date only is local midnight") << "2030-01-01" << newYearUtc.addSecs(-8 * 3600);
        QTest::newRow("words") << "next year" << QDateTime();
        QTest::newRow("empty") << "" << QDateTime();
        // Eight digits in a row could pass for a compact date, but are not accepted as one.
        QTest::newRow("number text") << "20300101" << QDateTime();
        QTest::newRow("month 13") << "2030-13-01T00:00:00Z" << QDateTime();
    }
    void gatewayTimes()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const std::optional<QDateTime> parsed = parseGatewayTime(text);
        // Text that holds no date gives an empty optional, not an exception and not an invalid
        // QDateTime.
        QCOMPARE(parsed.has_value(), expected.isValid());
        if (!parsed)
            return;
        // Comparing instants alone would not notice a result still held in UTC, so the time spec
        // is checked separately.
        QCOMPARE(parsed->timeSpec(), Qt::LocalTime);
        QCOMPARE(parsed->toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
    }

    // The table above compares instants; this checks the date and hour a user would read, which
    // also proves that the time zone setting took hold.
    void newYearUtcIsEightInTheMorningAtUtcPlus8()
    {
        const std::optional<QDateTime> parsed = parseGatewayTime(QStringLiteral("2030-01-01T00:00:00Z"));
        QVERIFY(parsed);
        QCOMPARE(parsed->date(), QDate(2030, 1, 1));
        QCOMPARE(parsed->time(), QTime(8, 0));
    }

    void membershipGetters_data()
    {
        QTest::addColumn<QDateTime>("until");  // invalid: absent
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("expiry");
        QTest::addColumn<QString>("badge");
        QTest::newRow("absent") << QDateTime() << false << "未开通"
                                << "会员至 未开通";
        // The permanent wording is shown for this date, while the next row, one minute before it,
        // still prints its day. The switch therefore lies at the start of 2099 in local time.
        QTest::newRow("2099-01-01") << local(2099, 1, 1) << true << "永久有效"
                                    << "永久钻石会员";
        QTest::newRow("2098-12-31") << local(2098, 12, 31, 23, 59) << true << "2098-12-31 到期"
                                    << "会员至 2098-12-31";
        QTest::newRow("padded") << local(2031, 2, 3) << true << "2031-02-03 到期"
                                << "会员至 2031-02-03";
        // A membership that has run out reads exactly like one that never existed; the old date is
        // not shown.
        QTest::newRow("past") << local(2030, 5, 31) << false << "未开通"
                              << "会员至 未开通";
        // Equal to the fixed clock below. Membership needs an end strictly later than now, so the
        // moment of expiry already counts as inactive.
        QTest::newRow("ends right now") << local(2030, 6, 1, 12) << false << "未开通"
                                        << "会员至 未开通";
        // The date is read in local time: 2031-03-04 20:00 UTC is the 5th here.
        QTest::newRow("held in UTC") << QDateTime(QDate(2031, 3, 4), QTime(20, 0), Qt::UTC) << true << "2031-03-05 到期"
                                     << "会员至 2031-03-05";
    }
    void membershipGetters()
    {
        QFETCH(QDateTime, until);
        QFETCH(bool, active);
        QFETCH(QString, expiry);
        QFETCH(QString, badge);
        TestEnv env;
        AppContext context;
        const Services s = context.services();
        // Fixes "now" at noon on 2030-06-01, so that the past, present and future rows keep their
        // meaning whatever day the test runs.
        s.clock.set([] { return local(2030, 6, 1, 12); });
        // For the absent row nothing is set, so it tests the state of a fresh session.
        if (until.isValid())
            s.session.updateEntitlements(until, {});
        QCOMPARE(s.session.memberActive(), active);
        QCOMPARE(s.session.memberExpiryText(), expiry);
        QCOMPARE(s.session.memberBadgeText(), badge);
    }

    void signInSendsTheFormThenLoadsHistoryAndTickets_data()
    {
        QTest::addColumn<bool>("registering");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("path");
        // Both 200 and 201 count as success, and the two modes differ only in the path they post
        // to.
        QTest::newRow("sign in, 200") << false << 200 << "/auth/login";
        QTest::newRow("register, 201") << true << 201 << "/auth/register";
    }
    void signInSendsTheFormThenLoadsHistoryAndTickets()
    {
        QFETCH(bool, registering);
        QFETCH(int, status);
        QFETCH(QString, path);
        TestEnv env;
        FakeHttpServer server;
        env.writeCloudConfig(server.baseUrl());
        server.json("POST", path.toStdString(), status, kLoginAnswer);
        server.json("GET", "/account/history", 200,
                    R"({"items":[{"id":"o1","type":"order"},{"id":"g1","type":"grant"}]})");
        server.json("GET", "/tickets/mine", 200, R"({"tickets":[{"id":7,"subject":"s"}]})");

        AppContext context;
        const Services s = context.services();
        // Done before the connections below, so nothing this logout emits is counted in
        // `notified`.
        s.session.logout(true);
        int notified = 0;
        connect(&s.session, &Session::changed, this, [&] { ++notified; });
        connect(&s.accountHistory, &AccountHistory::changed, this, [&] { ++notified; });
        connect(&s.tickets, &Tickets::changed, this, [&] { ++notified; });
        // The name has blanks around it and the password is nothing but six blanks. The request
        // body checked below shows the first trimmed and the second sent untouched.
        run(s.session.login(QStringLiteral(" kestrel_user  "), QStringLiteral("      "), registering));
        // The session alone asks for nothing more: loading the lists is the caller's step.
        QCOMPARE(server.paths(), std::vector<std::string>{"POST " + path.toStdString()});
        run(s.accountHistory.loadAccountHistory());
        run(s.tickets.loadTickets());

        QVERIFY(s.session.signedIn());
        QCOMPARE(*s.session.username(), QStringLiteral("kestrel_user"));
        QCOMPARE(*s.session.token(), QString::fromStdString(kToken));
        QVERIFY(!s.session.expired());
        QCOMPARE(s.session.memberUntil()->toMSecsSinceEpoch(),
                 QDateTime(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch());
        QCOMPARE(s.session.ownedPackIds(), (QSet<QString>{QStringLiteral("pk-a"), QStringLiteral("pk-b")}));
        QCOMPARE(s.accountHistory.records().size(), size_t(2));
        QCOMPARE(s.tickets.remoteTickets().size(), size_t(1));
        // At least one signal is expected for each of the three steps. The limit is a minimum, so
        // an extra signal does not break the test.
        QVERIFY(notified >= 3);

        const std::vector<std::string> expectedOrder = {"POST " + path.toStdString(), "GET /account/history",
                                                        "GET /tickets/mine"};
        QCOMPARE(server.paths(), expectedOrder);
        const std::vector<RecordedRequest> requests = server.requests();
        const RecordedRequest& form = requests[0];
        // The form goes out before there is a token, so it must carry no authorization header.
        QVERIFY(!form.hasHeader("authorization"));
        QCOMPARE(form.header("content-type"), std::string("application/json; charset=utf-8"));
        const Json body = Json::parse(form.body);
        QCOMPARE(body.dump(),
                 Json({{"username", "kestrel_user"}, {"password", "      "}, {"device_id", "QGE-NWZOM-668"}}).dump());
        // The header counts bytes, and body.size() of a std::string does too.
        QCOMPARE(form.header("content-length"), std::to_string(form.body.size()));
        // Starts at 1 because request 0 is the form; the two list reads after it must carry the
        // new token.
        for (size_t i = 1; i < requests.size(); ++i)
            QCOMPARE(requests[i].header("authorization"), "Bearer " + kToken);
    }

    void signInReadsMembershipAndOwnedPacks_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QDateTime>("until");  // invalid: no membership
        QTest::addColumn<QStringList>("owned");
        // Midnight UTC in the answers, as local time at UTC+8.
        const QDateTime eightAm = local(2030, 1, 1, 8);
        // A missing list means no packs, not "unchanged": the left-over pack set before the login
        // has to disappear.
        QTest::newRow("owned missing empties the set")
            << R"({"access_token":"t","member_until":"2030-01-01T00:00:00Z"})" << eightAm << QStringList();
        QTest::newRow("owned null") << R"({"access_token":"t","owned":null})" << QDateTime() << QStringList();
        QTest::newRow("member_until null")
            << R"({"access_token":"t","member_until":null,"owned":["x"]})" << QDateTime() << QStringList{"x"};
        // A text that is no date counts as no membership and does not fail the login. A number in
        // the same place does fail it, as the table for broken answers shows.
        QTest::newRow("member_until no date")
            << R"({"access_token":"t","member_until":"soon","owned":[]})" << QDateTime() << QStringList();
        QTest::newRow("member_until absent")
            << R"({"access_token":"t","owned":["x","y"]})" << QDateTime() << QStringList{"x", "y"};
    }
    void signInReadsMembershipAndOwnedPacks()
    {
        QFETCH(QString, answer);
        QFETCH(QDateTime, until);
        QFETCH(QStringList, owned);
        TestEnv env;
        FakeHttpServer server;
        env.writeCloudConfig(server.baseUrl());
        server.json("POST", "/auth/login", 200, answer.toStdString());
        scriptEmptyLists(server);
        AppContext context;
        const Services s = context.services();
        // Values from before the login, different from every row, so that anything not replaced by
        // the answer is noticed.
        s.session.updateEntitlements(local(2040, 1, 1), {QStringLiteral("left-over")});
        run(signInAndLoad(s, QStringLiteral("kestrel_user"), QStringLiteral("secret1"), false));
        QCOMPARE(s.session.memberUntil().has_value(), until.isValid());
        if (until.isValid())
            QCOMPARE(*s.session.memberUntil(), until);
        QCOMPARE(s.session.ownedPackIds(), QSet<QString>(owned.begin(), owned.end()));
    }

    void refusedOrBrokenSignInLeavesYouSignedOut_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("error");  // the text form, or its beginning when it ends in "…"
        const QString badName = QStringLiteral(R"({"error":"账号格式不正确"})");
        QTest::newRow("400") << 400 << badName << QStringLiteral("HttpException: 登录服务返回 HTTP 400：") + badName;
        QTest::newRow("401") << 401 << R"({"error":"账号或密码错误。"})"
                             << R"(HttpException: 登录服务返回 HTTP 401：{"error":"账号或密码错误。"})";
        // The status is 200 and the JSON is well formed, yet without a token there is no session
        // to open, so this is still a failure.
        QTest::newRow("no token") << 200 << R"({"member_until":null,"owned":[]})"
                                  << "Bad state: 登录服务未返回会话令牌。";
        // Here the token is fine and the membership is not. The login must fail as a whole and not
        // keep the token it could read.
        QTest::newRow("member_until a number") << 200 << R"({"access_token":"t","member_until":20300101})"
                                               << "[json.exception.type_error.302]…";
        QTest::newRow("token a number") << 200 << R"({"access_token":42})"
                                        << "[json.exception.type_error.302]…";
        // The broken part comes after a usable token, so this row would catch a login that applies
        // the answer piece by piece.
        QTest::newRow("owned not a list") << 200 << R"({"access_token":"t","owned":"pk-a"})"
                                          << "owned is not a list";
        QTest::newRow("not JSON") << 200 << "<html>"
                                  << "[json.exception.parse_error.101]…";
    }
    void refusedOrBrokenSignInLeavesYouSignedOut()
    {
        QFETCH(int, status);
        QFETCH(QString, answer);
        QFETCH(QString, error);
        TestEnv env;
        FakeHttpServer server;
        env.writeCloudConfig(server.baseUrl());
        server.json("POST", "/auth/login", status, answer.toStdString());
        scriptEmptyLists(server);
        AppContext context;
        const Services s = context.services();
        const QDateTime until = local(2040, 1, 1);
        // Put in place first so that the checks below can tell "left alone" from "cleared"; both
        // would look the same on an empty session.
        s.session.updateEntitlements(until, {QStringLiteral("kept")});

        const QString failure =
            failureOf(signInAndLoad(s, QStringLiteral("kestrel_user"), QStringLiteral("secret1"), false));
        // A trailing "…" marks an expected beginning: it is cut off and the rest compared as a
        // prefix, because the JSON library's messages go on with details of the position or type.
        if (error.endsWith(u'…'))
            QVERIFY2(failure.startsWith(error.chopped(1)), qPrintable(failure));
        else
            QCOMPARE(failure, error);
        QVERIFY(!s.session.signedIn());
        QVERIFY(!s.session.token());
        QVERIFY(!s.session.username());
        // Nothing of a refused or broken answer is applied.
        QCOMPARE(s.session.memberUntil(), std::optional<QDateTime>(until));
        QCOMPARE(s.session.ownedPackIds(), QSet<QString>{QStringLiteral("kept")});
        // The failed login ends signInAndLoad() before either list is asked for.
        QCOMPARE(server.count("GET", "/account/history"), 0);
        QCOMPARE(server.count("GET", "/tickets/mine"), 0);
    }

    void failedLoadsAfterTheTokenReachTheCaller_data()
    {
        QTest::addColumn<int>("historyStatus");
        QTest::addColumn<QString>("history");
        QTest::addColumn<int>("ticketsStatus");
        QTest::addColumn<QString>("error");
        // Unlike the history, a refused ticket read is thrown to the caller, with the status and
        // the answer's body in the text.
        QTest::newRow("tickets refused") << 200 << R"({"items":[]})" << 500
                                         << R"(HttpException: 工单服务返回 HTTP 500：{"error":"boom"})";
        // The status is 200, so the body is parsed, and the parse error gets through. Only a
        // refusal by status is passed over for the history.
        QTest::newRow("history malformed") << 200 << "{" << 200 << "[json.exception.parse_error.101]…";
        // A refused history read is no failure: the records simply stay as they were.
        QTest::newRow("history refused") << 503 << "" << 200 << "";
    }
    void failedLoadsAfterTheTokenReachTheCaller()
    {
        QFETCH(int, historyStatus);
        QFETCH(QString, history);
        QFETCH(int, ticketsStatus);
        QFETCH(QString, error);
        TestEnv env;
        FakeHttpServer server;
        env.writeCloudConfig(server.baseUrl());
        server.json("POST", "/auth/login", 200, kLoginAnswer);
        server.json("GET", "/account/history", historyStatus, history.toStdString());
        // The error body must match the text expected in the "tickets refused" row, since the
        // exception repeats it.
        server.json("GET", "/tickets/mine", ticketsStatus,
                    ticketsStatus == 200 ? R"({"tickets":[]})" : R"({"error":"boom"})");
        AppContext context;
        const Services s = context.services();
        const QString failure =
            failureOf(signInAndLoad(s, QStringLiteral("kestrel_user"), QStringLiteral("secret1"), false));
        if (error.endsWith(u'…'))
            QVERIFY2(failure.startsWith(error.chopped(1)), qPrintable(failure));
        else
            QCOMPARE(failure, error);
        // The session itself stands.
        QVERIFY(s.session.signedIn());
        // Login and loads are separate steps, so a load that fails does not undo the token already
        // received.
        QCOMPARE(*s.session.token(), QString::fromStdString(kToken));
    }

    void localSignInSendsNothing()
    {
        TestEnv env;
        FakeHttpServer server;
        // The gateway's address points at the fake server, so any request made by mistake would
        // show up in its log.
        env.writeConfig(0, Json{{"api_mode", "Cloud"}, {"gateway_url", server.baseUrl().toStdString()}});
        AppContext context;
        const Services s = context.services();
        s.session.logout(true);
        s.session.updateEntitlements(local(2040, 1, 1), {QStringLiteral("kept")});
        // Registering is on, and even that completes without a request. The two list loads that
        // follow send nothing either.
        run(signInAndLoad(s, QStringLiteral(" offline_user "), QStringLiteral("secret1"), true));
        QVERIFY(s.session.signedIn());
        QCOMPARE(*s.session.username(), QStringLiteral("offline_user"));
        // The session still needs a token to count as signed in, though no gateway issued this
        // one.
        QCOMPARE(*s.session.token(), QStringLiteral("DESK-OFFLINE1"));
        QVERIFY(!s.session.expired());
        // A local sign-in brings no answer about membership, so what was there stays. A login
        // through the gateway replaces it instead.
        QCOMPARE(*s.session.memberUntil(), local(2040, 1, 1));
        QCOMPARE(s.session.ownedPackIds(), QSet<QString>{QStringLiteral("kept")});
        QVERIFY(server.requests().empty());
    }

    void refreshAccount_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QDateTime>("until");  // invalid: no membership
        QTest::addColumn<QStringList>("owned");
        QTest::addColumn<QStringList>("resources");
        // The same date the test gives to begin(), so rows expecting it say that the membership
        // was left alone.
        const QDateTime before = local(2040, 1, 1);
        QTest::newRow("200")
            << 200 << R"({"member_until":"2031-01-01T00:00:00Z","owned":["p1"],"owned_resources":["r1","gone"]})"
            << local(2031, 1, 1, 8) << QStringList{"p1"} << QStringList{"r1", "gone"};
        // A number as member_until is no failure here, unlike in the login answer. It is no date,
        // so the membership ends, while the packs of the same answer are still applied.
        QTest::newRow("number read as text") << 200 << R"({"member_until":20310101,"owned":["p1"]})" << QDateTime()
                                             << QStringList{"p1"} << QStringList{};
        // Missing keys count as empty: a successful answer replaces all three values, so
        // membership, packs and resources go.
        QTest::newRow("empty answer clears all") << 200 << "{}" << QDateTime() << QStringList() << QStringList{};
        QTest::newRow("500 changes nothing")
            << 500 << R"({"error":"x"})" << before << QStringList{"old"} << QStringList{"old-r"};
        // A 403 neither ends the session nor raises an error; like the 500, it leaves the old
        // values standing. Only a 401 for the current token signs the user out.
        QTest::newRow("403 changes nothing")
            << 403 << R"({"error":"x"})" << before << QStringList{"old"} << QStringList{"old-r"};
    }
    void refreshAccount()
    {
        QFETCH(int, status);
        QFETCH(QString, answer);
        QFETCH(QDateTime, until);
        QFETCH(QStringList, owned);
        QFETCH(QStringList, resources);
        TestEnv env;
        FakeHttpServer server;
        env.writeCloudConfig(server.baseUrl());
        server.json("GET", "/account/me", status, answer.toStdString());
        AppContext context;
        const Services s = context.services();
        // Starts with old values in all three places, so that each row shows whether the refresh
        // replaced or kept them.
        s.session.begin(QStringLiteral("kestrel_user"), QString::fromStdString(kToken), local(2040, 1, 1),
                        {QStringLiteral("old")}, {QStringLiteral("old-r")});
        run(s.session.refreshAccount());
        QVERIFY(s.session.signedIn());
        QVERIFY(!s.session.expired());
        QCOMPARE(s.session.memberUntil().has_value(), until.isValid());
        if (until.isValid())
            QCOMPARE(*s.session.memberUntil(), until);
        QCOMPARE(s.session.ownedPackIds(), QSet<QString>(owned.begin(), owned.end()));
        QCOMPARE(s.session.ownedResources(), QSet<QString>(resources.begin(), resources.end()));
        QCOMPARE(server.requests().at(0).header("authorization"), "Bearer " + kToken);
        // Nothing of this user stays for the next.
        s.session.logout();
        QVERIFY(s.session.ownedPackIds().isEmpty() && s.session.ownedResources().isEmpty());
    }

    void refreshAccountFailsOnMalformedJson()
    {
        TestEnv env;
        FakeHttpServer server;
        env.writeCloudConfig(server.baseUrl());
        // Cut off in the middle of an object. With status 200 the body has to be parsed, so the
        // error reaches the caller.
        server.json("GET", "/account/me", 200, "{\"member_until\":");
        AppContext context;
        const Services s = context.services();
        signInDirectly(s);
        QVERIFY(failureOf(s.session.refreshAccount()).startsWith(QStringLiteral("[json.exception.parse_error")));
        // A broken answer says nothing about the token, so the user stays signed in.
        QVERIFY(s.session.signedIn());
    }

    void refusedCurrentTokenEndsTheSession()
    {
        TestEnv env;
        FakeHttpServer server;
        env.writeCloudConfig(server.baseUrl());
        server.json("GET", "/account/me", 401, R"({"error":"expired"})");
        AppContext context;
        const Services s = context.services();
        // Membership, packs, records, tickets and the administrator's token are all filled first,
        // so the checks below show what ends with the session and what does not.
        signInDirectly(s, QString::fromStdString(kToken), local(2040, 1, 1), {QStringLiteral("p1")});
        s.accountHistory.replace({HistoryRecord{.id = "o1"}});
        s.tickets.replace({RemoteTicket{.id = "1"}});
        s.admin.setToken(QStringLiteral("admin"));
        // The refusal is handled inside the session: the call returns normally, and expired()
        // tells this ending apart from a plain logout.
        run(s.session.refreshAccount());
        QVERIFY(!s.session.signedIn());
        QVERIFY(!s.session.username() && !s.session.token() && !s.session.memberUntil());
        QVERIFY(s.session.expired());
        QVERIFY(s.session.ownedPackIds().isEmpty());
        QVERIFY(s.accountHistory.records().empty());
        // The user's tickets go with the session; the administrator's token stays.
        QVERIFY(s.tickets.remoteTickets().empty());
        QCOMPARE(*s.admin.token(), QStringLiteral("admin"));

        // Signed out, the refresh asks nothing, whatever the gateway would list.
        server.clear();
        // If the refresh did ask, this answer would bring back the pack p1, and both checks below
        // would fail.
        server.json("GET", "/account/me", 200, R"({"owned":["p1"]})");
        run(s.session.refreshAccount());
        QVERIFY(server.requests().empty());
        QVERIFY(s.session.ownedPackIds().isEmpty());
    }

    // The answer arrives after the user has signed in again with a new token.
    void answerForAnOldTokenChangesNothing_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("401") << 401;
        QTest::newRow("200") << 200;
    }
    void answerForAnOldTokenChangesNothing()
    {
        QFETCH(int, status);
        TestEnv env;
        FakeHttpServer server;
        env.writeCloudConfig(server.baseUrl());
        // Applied to the new session, this body would do harm with either status: 200 would clear
        // membership and packs, and 401 would sign the user out.
        FakeReply slow(status, R"({"member_until":null,"owned":[]})");
        slow.delayMs = 400;
        server.on("GET", "/account/me", slow);
        AppContext context;
        const Services s = context.services();
        signInDirectly(s, QStringLiteral("old-token"), local(2040, 1, 1), {QStringLiteral("p1")});
        // Fires while run() waits for the delayed answer. At 50 ms against 400 ms, the new token
        // is in place well before the reply comes.
        QTimer::singleShot(50, &context, [&] {
            signInDirectly(s, QStringLiteral("new-token"), local(2040, 1, 1), {QStringLiteral("p1")});
        });
        run(s.session.refreshAccount());
        QVERIFY(s.session.signedIn());
        QCOMPARE(*s.session.token(), QStringLiteral("new-token"));
        QVERIFY(!s.session.expired());
        QCOMPARE(*s.session.memberUntil(), local(2040, 1, 1));
        QCOMPARE(s.session.ownedPackIds(), QSet<QString>{QStringLiteral("p1")});
        // Proves that the request really left with the old token, so the answer is a late one and
        // not one for the new session.
        QCOMPARE(server.requests().at(0).header("authorization"), std::string("Bearer old-token"));
    }

    void authenticationStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("tokenUsed");  // empty: absent
        QTest::addColumn<bool>("ends");
        // tok-1 is the token signInDirectly() uses by default; tok-0 in the next row stands for a
        // session that is already gone.
        QTest::newRow("401, current token") << 401 << "tok-1" << true;
        QTest::newRow("401, other token") << 401 << "tok-0" << false;
        // A request sent without a token says nothing about the current one, so its 401 must not
        // end the session.
        QTest::newRow("401, no token") << 401 << "" << false;
        QTest::newRow("403, current token") << 403 << "tok-1" << false;
    }
    void authenticationStatus()
    {
        QFETCH(int, status);
        QFETCH(QString, tokenUsed);
        QFETCH(bool, ends);
        TestEnv env;
        AppContext context;
        const Services s = context.services();
        signInDirectly(s);
        // The result tells the caller whether this status ended the session. An empty column is
        // turned into an absent token, since the table cannot hold an optional directly.
        const bool result = s.session.handleAuthenticationStatus(
            status, tokenUsed.isEmpty() ? std::nullopt : std::optional<QString>(tokenUsed));
        QCOMPARE(result, ends);
        QCOMPARE(s.session.signedIn(), !ends);
        QCOMPARE(s.session.expired(), ends);
    }

    // A list requested by a session that ends before the answer comes is dropped.
    void listsOfAnEndedSessionAreDropped()
    {
        TestEnv env;
        FakeHttpServer server;
        env.writeCloudConfig(server.baseUrl());
        FakeReply history(200, R"({"items":[{"id":"o1","type":"order"}]})");
        // Long enough for the logout at 50 ms to come between the request and its answer.
        history.delayMs = 400;
        server.on("GET", "/account/history", history);
        FakeReply tickets(200, R"({"tickets":[{"id":1}]})");
        tickets.delayMs = 400;
        server.on("GET", "/tickets/mine", tickets);
        AppContext context;
        const Services s = context.services();

        signInDirectly(s);
        // Runs inside the event loop of the load below, once the request is on its way.
        QTimer::singleShot(50, &context, [&] { s.session.logout(); });
        run(s.accountHistory.loadAccountHistory());
        QVERIFY(s.accountHistory.records().empty());

        // The logout above ended the first session, so the ticket load needs a new one.
        signInDirectly(s);
        QTimer::singleShot(50, &context, [&] { s.session.logout(); });
        run(s.tickets.loadTickets());
        QVERIFY(s.tickets.remoteTickets().empty());
        // Both requests were really sent. Without this check, a load that never asked would leave
        // the lists empty and pass as well.
        QCOMPARE(server.count("GET", "/account/history") + server.count("GET", "/tickets/mine"), 2);
    }
};

QTEST_MAIN(SessionTest)
#include "session_test.moc"
