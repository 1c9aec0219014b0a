// How records, plans and orders read: the subtitle rules, plan terms and list
// prices, order amounts, and which QR code the payment dialog takes.
#include "account/history_text.h"
#include "account/purchase_rules.h"

#include <QtTest>

using namespace kestrel;

// Makes the nested enum known to Qt's metatype system, which addColumn and QFETCH use to store and
// read back the kind column of the QR test.
Q_DECLARE_METATYPE(kestrel::QrChoice::Kind)

class PurchaseRulesTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls a slot ending in _data first and then runs its namesake once per row. Rows
    // hold raw JSON text, so number forms such as 99.9 or 1e300 reach the parser exactly as
    // written.
    void recordSubtitles_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("subtitle");
        // The time is cut at the dot, so .123Z goes, and the T becomes a space. 990 fen reads as
        // ¥9.90.
        QTest::newRow("paid order with amount")
            << QByteArray(R"({"type":"order","status":"paid","amount_cents":990,"time":"2024-05-01T12:30:45.123Z"})")
            << "已支付 · ¥9.90 · 2024-05-01 12:30:45";
        // Without a fraction there is no dot to cut at, so the Z stays in the text.
        QTest::newRow("pending order")
            << QByteArray(R"({"type":"order","status":"pending","amount_cents":2990,"time":"2024-05-01T12:30:45Z"})")
            << "待支付 · ¥29.90 · 2024-05-01 12:30:45Z";
        // Cutting at the dot drops the zone offset too, and the clock time is not converted. A
        // missing amount takes its separator with it.
        QTest::newRow("order without amount")
            << QByteArray(R"({"type":"order","status":"pending","time":"2024-05-01T08:00:00.5+08:00"})")
            << "待支付 · 2024-05-01 08:00:00";
        QTest::newRow("amount as text is no amount")
            << QByteArray(R"({"type":"order","status":"paid","amount_cents":"990"})") << "已支付";
        // 99.9 fen is 0.999 yuan and rounds to ¥1.00, whereas the order amounts further down cut
        // the fraction off.
        QTest::newRow("fractional fen") << QByteArray(R"({"type":"order","status":"paid","amount_cents":99.9})")
                                        << "已支付 · ¥1.00";
        QTest::newRow("months") << QByteArray(R"({"type":"membership","months":3,"time":"2024-05-01T12:30:45Z"})")
                                << "3个月 · 已兑换 · 2024-05-01 12:30:45Z";
        // Months may arrive as text, unlike amount_cents in the rows above.
        QTest::newRow("months as text") << QByteArray(R"({"type":"grant","months":"12"})") << "12个月 · 已兑换";
        // A permanent entitlement outranks a month count given beside it.
        QTest::newRow("permanent") << QByteArray(R"({"type":"membership","permanent":true,"months":3})")
                                   << "永久有效 · 已兑换";
        // Only a JSON true counts for records. Plans differ: there the number 1 is permanent as
        // well.
        QTest::newRow("permanent as 1 does not count")
            << QByteArray(R"({"type":"membership","permanent":1,"months":1})") << "1个月 · 已兑换";
        // With neither field the number is blank but its unit remains.
        QTest::newRow("neither") << QByteArray(R"({"type":"membership"})") << "个月 · 已兑换";
        QTest::newRow("time absent") << QByteArray(R"({"type":"order","status":"paid","amount_cents":100})")
                                     << "已支付 · ¥1.00";
        // Everything from the dot on is cut, which leaves an empty time, so the part and its
        // separator vanish as if the time were absent.
        QTest::newRow("time shortens to nothing")
            << QByteArray(R"({"type":"order","status":"paid","time":".123"})") << "已支付";
        // Only the type "order" leads to the order wording. Here the pending status is ignored and
        // the months are shown.
        QTest::newRow("type absent is an entitlement")
            << QByteArray(R"({"status":"pending","months":6})") << "6个月 · 已兑换";
    }

    void recordSubtitles()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, subtitle);
        QCOMPARE(historySubtitle(HistoryRecord::fromJson(Json::parse(record.toStdString()))), subtitle);
    }

    void recordTitles()
    {
        QCOMPARE(historyTitle(HistoryRecord::fromJson(Json::parse(R"({"title":"星落 · PC"})"))),
                 QStringLiteral("星落 · PC"));
        // A null title and a missing one get the same fallback text.
        QCOMPARE(historyTitle(HistoryRecord::fromJson(Json::parse(R"({"title":null})"))), QStringLiteral("权益记录"));
        QCOMPARE(historyTitle(HistoryRecord::fromJson(Json::object())), QStringLiteral("权益记录"));
    }

    void planTexts_data()
    {
        QTest::addColumn<QByteArray>("plan");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<qint64>("listCents");  // -1: none shown
        // The permanent flag wins over duration_days, so the 30 days are not shown.
        QTest::newRow("permanent 1") << QByteArray(R"({"name":"永久会员","permanent":1,"duration_days":30})")
                                     << "永久会员 · 永久有效" << qint64(-1);
        // A plan without a name gets the default heading 钻石会员.
        QTest::newRow("permanent true") << QByteArray(R"({"permanent":true})") << "钻石会员 · 永久有效" << qint64(-1);
        // The text "1" is not accepted as the flag, so the heading falls back to the days.
        QTest::newRow("permanent as text \"1\"")
            << QByteArray(R"({"name":"月卡","permanent":"1","duration_days":30})") << "月卡 · 30 天" << qint64(-1);
        QTest::newRow("no days") << QByteArray(R"({"name":"试用"})") << "试用 · 0 天" << qint64(-1);
        // The fraction is cut, not rounded: 90.7 gives 90, not 91.
        QTest::newRow("days as float") << QByteArray(R"({"name":"季卡","duration_days":90.7})") << "季卡 · 90 天"
                                       << qint64(-1);
        // A list price is offered only when it is strictly above the selling price, so equal
        // prices show none.
        QTest::newRow("list price equal")
            << QByteArray(R"({"name":"月卡","duration_days":30,"price_cents":1990,"original_price_cents":1990})")
            << "月卡 · 30 天" << qint64(-1);
        QTest::newRow("list price higher")
            << QByteArray(R"({"name":"月卡","duration_days":30,"price_cents":1990,"original_price_cents":2990})")
            << "月卡 · 30 天" << qint64(2990);
        QTest::newRow("list price lower")
            << QByteArray(R"({"name":"月卡","duration_days":30,"price_cents":1990,"original_price_cents":990})")
            << "月卡 · 30 天" << qint64(-1);
        QTest::newRow("list price null")
            << QByteArray(R"({"name":"月卡","duration_days":30,"price_cents":1990,"original_price_cents":null})")
            << "月卡 · 30 天" << qint64(-1);
    }

    void planTexts()
    {
        QFETCH(QByteArray, plan);
        QFETCH(QString, heading);
        QFETCH(qint64, listCents);
        const MembershipPlan p = MembershipPlan::fromJson(Json::parse(plan.toStdString()));
        QCOMPARE(planHeading(p), heading);
        // value_or folds "no list price" into the -1 of the table.
        QCOMPARE(planListPriceCents(p).value_or(-1), listCents);
    }

    void planIdIsLeftOutWhenThePlanHasNone()
    {
        // The "-" stands for a missing id and matches neither expected text, so an empty result
        // fails the comparison.
        QCOMPARE(planOrderId(MembershipPlan::fromJson(Json::parse(R"({"id":"plan-month"})"))).value_or("-"),
                 QStringLiteral("plan-month"));
        QCOMPARE(planOrderId(MembershipPlan::fromJson(Json::parse(R"({"id":7})"))).value_or("-"), QStringLiteral("7"));
        // An absent or null id yields no value at all, rather than an empty text or the word null.
        QVERIFY(!planOrderId(MembershipPlan::fromJson(Json::parse(R"({"name":"x"})"))));
        QVERIFY(!planOrderId(MembershipPlan::fromJson(Json::parse(R"({"id":null})"))));
    }

    void orderAmounts_data()
    {
        QTest::addColumn<QByteArray>("order");
        QTest::addColumn<qint64>("amount");  // -1: none
        QTest::addColumn<QString>("line");
        QTest::newRow("whole yuan") << QByteArray(R"({"id":"KS1","amount_cents":3000})") << qint64(3000)
                                    << "订单 KS1 · ¥30.00";
        QTest::newRow("fen") << QByteArray(R"({"id":"KS2","amount_cents":1990})") << qint64(1990)
                             << "订单 KS2 · ¥19.90";
        // The amount is unknown, yet the line still prints ¥0.00. Code that must tell unknown from
        // zero has to use orderAmountCents, not the line.
        QTest::newRow("absent") << QByteArray(R"({"id":"LOCAL-1"})") << qint64(-1) << "订单 LOCAL-1 · ¥0.00";
        QTest::newRow("null") << QByteArray(R"({"id":"KS3","amount_cents":null})") << qint64(-1) << "订单 KS3 · ¥0.00";
        QTest::newRow("text") << QByteArray(R"({"id":"KS4","amount_cents":"1990"})") << qint64(-1)
                              << "订单 KS4 · ¥0.00";
        QTest::newRow("float cut") << QByteArray(R"({"id":"KS5","amount_cents":1990.9})") << qint64(1990)
                                   << "订单 KS5 · ¥19.90";
        // 1e300 is valid JSON but far outside qint64. Converting such a double is undefined in
        // C++, so the range has to be tested before the cast.
        QTest::newRow("huge") << QByteArray(R"({"id":"KS6","amount_cents":1e300})") << qint64(-1) << "订单 KS6 · ¥0.00";
        // This is 2^64 - 1. Wrapped to signed it would be -1, which the amount column cannot tell
        // from "none"; the line column can, since it would then read -0.01.
        QTest::newRow("beyond 64 bits") << QByteArray(R"({"id":"KS7","amount_cents":18446744073709551615})")
                                        << qint64(-1) << "订单 KS7 · ¥0.00";
        QTest::newRow("numeric id") << QByteArray(R"({"id":42,"amount_cents":5})") << qint64(5) << "订单 42 · ¥0.05";
    }

    void orderAmounts()
    {
        QFETCH(QByteArray, order);
        QFETCH(qint64, amount);
        QFETCH(QString, line);
        const Json o = Json::parse(order.toStdString());
        QCOMPARE(orderAmountCents(o).value_or(-1), amount);
        QCOMPARE(paymentOrderLine(o), line);
    }

    void displayedPriceInFen()
    {
        // The price the page showed, back in fen, is what the order is compared with.
        QCOMPARE(displayedCents(MembershipPlan::fromJson(Json::parse(R"({"price_cents":1990})")).price()),
                 qint64(1990));
        // 0.29 * 100 is slightly below 29 in binary floating point, so cutting would give 28. The
        // conversion has to round.
        QCOMPARE(displayedCents(0.29), qint64(29));
        QCOMPARE(displayedCents(0.0), qint64(0));
        // -5 / 100 is 0 in integer arithmetic and loses the sign, so the minus must be produced
        // separately.
        QCOMPARE(twoDecimals(-5), QStringLiteral("-0.05"));
        // The smallest qint64 has no positive counterpart, so its digits cannot be obtained by
        // simply negating it.
        QCOMPARE(twoDecimals(std::numeric_limits<qint64>::min()), QStringLiteral("-92233720368547758.08"));
    }

    void qrChoice_data()
    {
        QTest::addColumn<QByteArray>("order");
        QTest::addColumn<QrChoice::Kind>("kind");
        QTest::addColumn<QString>("value");
        // The order of preference is address, PNG, link. An empty or null entry is passed over and
        // the next one is tried.
        QTest::newRow("all three: the address")
            << QByteArray("{\"payment\":{\"qrcode_url\":\"https://pay.test/"
                          "q.png\",\"qrcode_png\":\"iVBO\",\"qrcode\":\"weixin://x\"}}")
            << QrChoice::ImageUrl << "https://pay.test/q.png";
        QTest::newRow("empty address: the PNG")
            << QByteArray("{\"payment\":{\"qrcode_url\":\"\",\"qrcode_png\":\"iVBO\",\"qrcode\":\"weixin://x\"}}")
            << QrChoice::Png << "iVBO";
        QTest::newRow("null address: the PNG")
            << QByteArray(R"({"payment":{"qrcode_url":null,"qrcode_png":"iVBO"}})") << QrChoice::Png << "iVBO";
        QTest::newRow("empty PNG: the link")
            << QByteArray("{\"payment\":{\"qrcode_png\":\"\",\"qrcode\":\"weixin://x\"}}") << QrChoice::LinkText
            << "weixin://x";
        // A numeric link is turned into its text form.
        QTest::newRow("link as number") << QByteArray(R"({"payment":{"qrcode":12}})") << QrChoice::LinkText << "12";
        QTest::newRow("nothing usable") << QByteArray(R"({"payment":{"qrcode_url":"","qrcode":""}})")
                                        << QrChoice::Nothing << "";
        // A bare string in payment is not taken as a link, even when it looks like one.
        QTest::newRow("payment not an object") << QByteArray("{\"payment\":\"weixin://x\"}") << QrChoice::Nothing << "";
        QTest::newRow("no payment") << QByteArray(R"({"id":"LOCAL-1","status":"pending"})") << QrChoice::Nothing << "";
    }

    void qrChoice()
    {
        QFETCH(QByteArray, order);
        QFETCH(QrChoice::Kind, kind);
        QFETCH(QString, value);
        const QrChoice choice = choosePaymentQr(Json::parse(order.toStdString()));
        QCOMPARE(choice.kind, kind);
        QCOMPARE(choice.value, value);
    }

    void qrPngText()
    {
        // The 8 signature bytes and 300 filler bytes make 308, which encode to 412 base64
        // characters.
        const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(300, '\x7f');
        const QString base64 = QString::fromLatin1(png.toBase64());
        QCOMPARE(decodeQrPng(base64).value_or(QByteArray()), png);
        // Line breaks inside the text are tolerated.
        QString wrapped = base64;
        wrapped.insert(20, QStringLiteral("\r\n"));
        QCOMPARE(decodeQrPng(wrapped).value_or(QByteArray()), png);
        QVERIFY(!decodeQrPng(QStringLiteral("not base64 at all!")));
        // The text must be bare base64: a data URL prefix is refused even though valid data
        // follows it.
        QVERIFY(!decodeQrPng(QStringLiteral("data:image/png;base64,") + base64));
        QVERIFY(!decodeQrPng(QStringLiteral("二维码")));
        // Each character is a valid base64 letter, so the alphabet gives no ground for refusal;
        // the text is four characters over the limit.
        QVERIFY(!decodeQrPng(QString(kMaxQrPngTextBytes + 4, u'A')));
    }
};

// Generates a main with a core application only, so no display is needed. The .moc include below
// supplies the meta-object code for a Q_OBJECT class defined in a .cpp file.
QTEST_GUILESS_MAIN(PurchaseRulesTest)
#include "purchase_rules_test.moc"
