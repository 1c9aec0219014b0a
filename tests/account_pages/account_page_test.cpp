// The account page: the panel in each session state, the record list and its
// empty states, hiding a record, signing out and the way to help.
#include "account_fixture.h"
#include "account/pages/account_page.h"
#include "account/pages/account_panel.h"
#include "account/pages/history_row.h"
#include "widgets/shared_views.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {
// Adjacent raw literals join into one JSON document with two differing records. The first has
// every field; the second has a numeric id and no title or time, so records() can check the
// fallback title and a subtitle without a date, and hidingARecord() the id's way back to the
// server.
const std::string kTwoRecords =
    R"({"items":[{"id":"KS1","type":"order","status":"pending","title":"月卡","amount_cents":1990,"time":"2024-05-01T12:30:45.123Z"},)"
    R"({"id":7,"type":"membership","status":"granted","months":1}]})";

// Replaces the empty list scripted by the fixture. The reply must be in place before the load
// starts, or the load would still get the old one.
void loadRecords(AccountFixture& f, const std::string& answer = kTwoRecords)
{
    f.gateway.json("GET", "/account/history", 200, answer);
    run(f.s().accountHistory.loadAccountHistory());
}
}  // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for its
// namesake. Each test builds its own AccountFixture, so no session or gateway script carries over.
class AccountPageTest : public QObject {
    Q_OBJECT
private slots:
    void panel_data()
    {
        // The columns must keep the names and types that panel() fetches, and each row streams its
        // values in this order.
        QTest::addColumn<QString>("session");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("badge");
        QTest::addColumn<QString>("membership");
        QTest::addColumn<bool>("logout");
        // The same 40 days that panel() gives the "member" session, in the date format the panel
        // is expected to show.
        const QString future = QDateTime::currentDateTime().addDays(40).toString(QStringLiteral("yyyy-MM-dd"));
        QTest::newRow("signed out") << "out"
                                    << "尚未登录"
                                    << "登录后可恢复权益与下载记录" << false << "未开通" << false;
        QTest::newRow("expired") << "expired"
                                 << "尚未登录"
                                 << "登录会话已失效，请重新登录。" << false << "未开通" << false;
        QTest::newRow("signed in") << "in"
                                   << "kestrel_user"
                                   << "单设备会话：QGE-NWZOM-668" << false << "未开通" << true;
        // A membership that ran out yesterday leaves the user signed in: logout stays available
        // while the badge and the date go.
        QTest::newRow("membership ended") << "ended"
                                          << "kestrel_user"
                                          << "单设备会话：QGE-NWZOM-668" << false << "未开通" << true;
        QTest::newRow("member") << "member"
                                << "kestrel_user"
                                << "单设备会话：QGE-NWZOM-668" << true << future + QStringLiteral(" 到期") << true;
        // The far date 2099-12-31 is expected as a wording for permanent membership, not as a
        // date.
        QTest::newRow("permanent") << "permanent"
                                   << "kestrel_user"
                                   << "单设备会话：QGE-NWZOM-668" << true << "永久有效" << true;
    }

    void panel()
    {
        QFETCH(QString, session);
        QFETCH(QString, name);
        QFETCH(QString, line);
        QFETCH(bool, badge);
        QFETCH(QString, membership);
        QFETCH(bool, logout);
        AccountFixture f;
        auto* page = f.show<AccountPage>(PageId::Account);
        QVERIFY(page);
        // The page is already open when the session changes below, so the panel has to follow the
        // change and not just read the state at creation.
        Session& account = f.s().session;
        // Passing true marks the session as expired, which selects the line about signing in
        // again. The "out" row leaves the session untouched.
        if (session == QLatin1String("expired"))
            account.logout(true);
        std::optional<QDateTime> until;
        if (session == QLatin1String("ended"))
            until = QDateTime::currentDateTime().addDays(-1);
        if (session == QLatin1String("member"))
            until = QDateTime::currentDateTime().addDays(40);
        if (session == QLatin1String("permanent"))
            until = QDateTime(QDate(2099, 12, 31), QTime(23, 59));
        if (session != QLatin1String("out") && session != QLatin1String("expired"))
            account.begin(QStringLiteral("kestrel_user"), QStringLiteral("tok-1"), until,
                          {QStringLiteral("pk-a"), QStringLiteral("pk-b")});
        // Name and session line are polled until they match; the values after them are then read
        // once, as the panel has been updated by that time.
        AccountPanel* panel = page->panel();
        QTRY_COMPARE(panel->nameLabel()->text(), name);
        QTRY_COMPARE(panel->sessionLine()->text(), line);
        // isVisibleTo asks whether the badge would show if the panel did, so the answer doesn't
        // depend on the window being on screen.
        QCOMPARE(panel->memberBadge()->isVisibleTo(panel), badge);
        QCOMPARE(panel->memberValue()->text(), membership);
        // The expected count comes from the session itself and so needs no column in the table.
        QCOMPARE(panel->ownedValue()->text(), QString::number(account.ownedPackIds().size()));
        QCOMPARE(panel->logoutButton()->isVisibleTo(panel), logout);
        QCOMPARE(labelText(page, QStringLiteral("pageTitle")), QStringLiteral("我的账户"));
        QCOMPARE(labelText(page, QStringLiteral("entitlementsHeader")), QStringLiteral("订单与权益"));
    }

    void signingOutHere()
    {
        AccountFixture f;
        f.signIn();
        // Three days of membership give the sign-out something to clear; without them the
        // memberUntil check below would prove nothing.
        f.s().session.updateEntitlements(QDateTime::currentDateTime().addDays(3), {});
        loadRecords(f);
        auto* page = f.show<AccountPage>(PageId::Account);
        QVERIFY(page);
        QTRY_COMPARE(page->rows().size(), 2);
        click(page->panel()->logoutButton());
        QTRY_COMPARE(page->panel()->nameLabel()->text(), QStringLiteral("尚未登录"));
        // Comparing the whole list also rules out a second message.
        QCOMPARE(f.messages, QStringList{QStringLiteral("已安全退出账户。")});
        // Signing out by the button must not count as expiry, unlike logout(true) in panel().
        QVERIFY(!f.s().session.expired() && !f.s().session.memberUntil());
        QCOMPARE(page->shownEmptyState(), page->signedOutState());
        QVERIFY(!f.gateway.count("POST", "/auth/logout"));
    }

    void records()
    {
        AccountFixture f;
        auto* page = f.show<AccountPage>(PageId::Account);
        QVERIFY(page);
        QCOMPARE(page->shownEmptyState(), page->signedOutState());
        // Signed in, nothing yet; the card redemption mention of a custom text goes.
        QMap<QString, QString> overrides = f.s().texts.overrides();
        // The phrase about card redemption stands twice in this text. With both taken out, what
        // remains is the sentence expected below.
        overrides[QStringLiteral("account.empty_description")] =
            QStringLiteral("购买资源、兑换商品卡密或开通会员后、兑换商品卡密会在此显示。");
        // replace() receives a copy of the current overrides with one key changed, so the other
        // texts are handed back as they were.
        f.s().texts.replace(overrides);
        f.signIn();
        // The null check comes first because two null pointers would compare equal and end the
        // wait too early.
        QTRY_VERIFY(page->shownEmptyState() && page->shownEmptyState() == page->noRecordsState());
        QStringList texts;
        for (QLabel* l : page->noRecordsState()->findChildren<QLabel*>())
            texts << l->text();
        QVERIFY(texts.contains(QStringLiteral("还没有订单")));
        QVERIFY(texts.contains(QStringLiteral("购买资源或开通会员后会在此显示。")));

        loadRecords(f);
        QTRY_COMPARE(page->rows().size(), 2);
        QVERIFY(!page->shownEmptyState());
        HistoryRow* order = page->rows()[0];
        QCOMPARE(order->titleLabel()->text(), QStringLiteral("月卡"));
        // 1990 cents become ¥19.90, and the time loses its milliseconds and zone mark without
        // being shifted.
        QCOMPARE(order->subtitleLabel()->text(), QStringLiteral("待支付 · ¥19.90 · 2024-05-01 12:30:45"));
        QVERIFY(order->findChild<QLabel*>(QStringLiteral("pendingIcon")));
        HistoryRow* grant = page->rows()[1];
        // This record came without a title, so the row shows a general one.
        QCOMPARE(grant->titleLabel()->text(), QStringLiteral("权益记录"));
        QCOMPARE(grant->subtitleLabel()->text(), QStringLiteral("1个月 · 已兑换"));
        QVERIFY(grant->findChild<QLabel*>(QStringLiteral("verifiedIcon")));
        QCOMPARE(grant->deleteButton()->accessibleName(), QStringLiteral("从我的记录中删除"));
        QCOMPARE(grant->deleteButton()->toolTip(), QStringLiteral("从我的记录中删除"));

        // The same list again keeps the rows.
        run(f.s().accountHistory.loadAccountHistory());
        // Gives a rebuild that was merely queued time to happen before the rows are compared.
        QTest::qWait(30);
        // Compares addresses: a new row with the same content would fail.
        QCOMPARE(page->rows()[0], order);
    }

    void hidingARecord_data()
    {
        // Any value but "cancel" is also the HTTP status of the scripted reply. An empty message
        // marks the row in which nothing may be sent or shown.
        QTest::addColumn<QString>("answer");  // "cancel": the question is declined
        QTest::addColumn<QString>("message");
        QTest::newRow("declined") << "cancel"
                                  << "";
        QTest::newRow("hidden") << "200"
                                << "记录已从当前账户历史中删除。";
        // The expected message carries the raw reply body, so it must match the body scripted in
        // hidingARecord().
        QTest::newRow("refused") << "404"
                                 << R"(删除记录失败：HttpException: 删除记录失败：{"error":"记录不存在。"})";
    }

    void hidingARecord()
    {
        QFETCH(QString, answer);
        QFETCH(QString, message);
        AccountFixture f;
        f.signIn();
        loadRecords(f);
        if (answer != QLatin1String("cancel"))
            f.gateway.on("POST", "/account/history/delete", [&f, answer](const RecordedRequest&) {
                // The shorter list is scripted before the delete is answered, so a reload
                // triggered by that answer already finds one record. A 404 leaves the list alone.
                if (answer == QLatin1String("200"))
                    f.gateway.json("GET", "/account/history", 200,
                                   R"({"items":[{"id":7,"type":"membership","months":1}]})");
                return FakeReply(answer.toInt(), R"({"error":"记录不存在。"})");
            });
        auto* page = f.show<AccountPage>(PageId::Account);
        QVERIFY(page);
        QTRY_COMPARE(page->rows().size(), 2);
        // Row 1 is the membership record, whose id is the number 7.
        click(page->rows()[1]->deleteButton());
        QTRY_VERIFY(f.dialogTitled(QStringLiteral("删除这条记录？")));
        QDialog* question = f.dialogTitled(QStringLiteral("删除这条记录？"));
        bool worded = false;
        for (QLabel* l : question->findChildren<QLabel*>())
            worded |= l->text() ==
                      QStringLiteral("此操作只会从你的“订单与权益”列表隐藏记录，不会撤销已获得的下载权限或会员权益。");
        QVERIFY(worded);
        click(
            buttonNamed(question, answer == QLatin1String("cancel") ? QStringLiteral("取消") : QStringLiteral("确认")));
        if (message.isEmpty()) {
            // A request that must not happen can't be polled for, so the test waits a fixed time
            // and then counts.
            QTest::qWait(200);
            QCOMPARE(f.gateway.count("POST", "/account/history/delete"), 0);
            QVERIFY(f.messages.isEmpty());
            return;
        }
        // value(0) yields an empty string while the list is still empty, so polling never reads
        // out of range.
        QTRY_COMPARE(f.messages.value(0), message);
        const auto requests = f.gateway.requests();
        // The body is compared as text, so key order counts, and the numeric id 7 must go out as
        // the string "7".
        for (const RecordedRequest& r : requests)
            if (r.path == "/account/history/delete")
                QCOMPARE(r.body, std::string(R"({"type":"membership","id":"7"})"));
        // After 200 the reloaded list has one row; after 404 both stay.
        QTRY_COMPARE(page->rows().size(), answer == QLatin1String("200") ? 1 : 2);
    }

    void helpOpensWithoutARefresh()
    {
        AccountFixture f;
        f.signIn();
        auto* page = f.show<AccountPage>(PageId::Account);
        QVERIFY(page);
        // Start-up loads must be finished first, or a late one could be taken for a request caused
        // by the click.
        f.settle();
        // Index of the first request made after the click; the loop below starts there.
        const size_t before = f.gateway.requests().size();
        click(buttonNamed(page, QStringLiteral("打开自助帮助")));
        QTRY_COMPARE(f.state().pageIndex, PageId::Help);
        QTRY_VERIFY(f.app->currentPage() != page);
        QTest::qWait(200);
        // A navigation would have asked for the account first.
        const auto requests = f.gateway.requests();
        // QVERIFY2 prints the offending path when the check fails.
        for (size_t i = before; i < requests.size(); ++i)
            QVERIFY2(requests[i].path != "/account/me", requests[i].path.c_str());
    }
};

// Supplies main() with an application object. The moc include after it is needed because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(AccountPageTest)
#include "account_page_test.moc"
