// What a ticket's row, dialog and bubbles show, and the ticket list as read
// from the gateway.
#include "tickets/ticket_picture.h"
#include "tickets/ticket_texts.h"

#include <QtTest>

using namespace kestrel;

class TicketTextsTest : public QObject {
    Q_OBJECT
private slots:
    void timeRule_data()
    {
        QTest::addColumn<QString>("createdAt");
        QTest::addColumn<QString>("shown");
        QTest::newRow("fraction and zone") << "2024-05-01T10:20:30.123Z"
                                           << "2024-05-01 10:20:30";
        QTest::newRow("fraction and offset") << "2024-05-01T18:20:30.000+08:00"
                                             << "2024-05-01 18:20:30";
        QTest::newRow("no fraction") << "2024-05-01T10:20:30"
                                     << "2024-05-01 10:20:30";
        QTest::newRow("only the first T") << "2024-05-01T10:20:30TZ"
                                          << "2024-05-01 10:20:30TZ";
        QTest::newRow("missing") << ""
                                 << "";
        QTest::newRow("not a time") << "soon."
                                    << "soon";
    }
    void timeRule()
    {
        QFETCH(QString, createdAt);
        QFETCH(QString, shown);
        QCOMPARE(ticketTimeText(createdAt), shown);
    }

    void rowAndDialogTexts()
    {
        const RemoteTicket t = RemoteTicket::fromJson(
            Json::parse(R"({"id":12,"subject":"解压失败","detail":"密码错误","state":"已处理"})"));
        QCOMPARE(ticketLine(t), QStringLiteral("12 · 密码错误"));
        QCOMPARE(ticketDialogTitle(t), QStringLiteral("解压失败 · 已处理"));
        QCOMPARE(ticketNumberText(t), QStringLiteral("工单编号：12"));
        QVERIFY(t.answered());
        QVERIFY(t.messages.empty());  // no messages: the dialog shows only the number
        QVERIFY(!RemoteTicket::fromJson(Json::parse(R"({"state":"处理中"})")).answered());
        const RemoteTicket noPhone = RemoteTicket::fromJson(Json::parse(R"({"subject":"无法下载","phone":null})"));
        QCOMPARE(adminTicketTitle(noPhone), QStringLiteral("无法下载 · 未知用户"));
    }

    void bubbles_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("fromAdmin");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<bool>("picture");
        QTest::newRow("admin") << R"({"author_type":"admin","body":"已处理","created_at":"2024-05-01T10:20:30.1Z"})"
                               << true << "管理员处理结果" << false;
        QTest::newRow("user") << R"({"author_type":"user","body":"","image_data":"aGk="})" << false << "我的提交内容"
                              << true;
        QTest::newRow("anything else is the user") << R"({"author_type":"Admin"})" << false << "我的提交内容" << false;
        QTest::newRow("empty picture") << R"({"author_type":"admin","image_data":""})" << true << "管理员处理结果"
                                       << false;
        // The list says a picture is there and leaves it out; it is fetched on its own.
        QTest::newRow("has_image true") << R"({"author_type":"user","has_image":true})" << false << "我的提交内容"
                                        << true;
        QTest::newRow("has_image 1") << R"({"author_type":"user","has_image":1})" << false << "我的提交内容" << true;
        QTest::newRow("has_image false") << R"({"author_type":"user","has_image":false})" << false << "我的提交内容"
                                         << false;
        QTest::newRow("has_image as text")
            << R"({"author_type":"user","has_image":"1"})" << false << "我的提交内容" << false;
    }
    void bubbles()
    {
        QFETCH(QString, message);
        QFETCH(bool, fromAdmin);
        QFETCH(QString, heading);
        QFETCH(bool, picture);
        const Json ticket = {{"id", "T"}, {"messages", Json::array({Json::parse(message.toStdString())})}};
        const TicketBubble b = ticketBubble(RemoteTicket::fromJson(ticket).messages.at(0));
        QCOMPARE(b.fromAdmin, fromAdmin);
        QCOMPARE(b.heading, heading);
        QCOMPARE(b.hasPicture(), picture);
        // The administrator's console words them its own way.
        QCOMPARE(ticketBubble(RemoteTicket::fromJson(ticket).messages.at(0), {"管理员回复", "用户描述"}).heading,
                 fromAdmin ? QStringLiteral("管理员回复") : QStringLiteral("用户描述"));
    }

    void pictureData_data()
    {
        QTest::addColumn<QString>("base64");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("standard") << "aGk/Pz4+" << QByteArray("hi??>>");
        QTest::newRow("padded") << "aGk=" << QByteArray("hi");
        QTest::newRow("URL-safe alphabet") << "aGk_Pz4-" << QByteArray();
        QTest::newRow("not Base64") << "not base64!" << QByteArray();
        QTest::newRow("non-Latin text") << "图片" << QByteArray();
        QTest::newRow("empty") << "" << QByteArray();
    }
    void pictureData()
    {
        QFETCH(QString, base64);
        QFETCH(QByteArray, bytes);
        const std::optional<QByteArray> decoded = decodeTicketPicture(base64);
        QCOMPARE(decoded.value_or(QByteArray()), bytes);
        QCOMPARE(decoded.has_value(), !bytes.isEmpty());
    }

    void hostileLists()
    {
        // Messages that are no list or hold no objects are a format failure, not a crash.
        QVERIFY_THROWS_EXCEPTION(std::exception, RemoteTicket::fromJson(Json::parse(R"({"messages":"x"})")));
        QVERIFY_THROWS_EXCEPTION(std::exception, RemoteTicket::fromJson(Json::parse(R"({"messages":[1]})")));
        // A long conversation is read whole, in order.
        Json messages = Json::array();
        for (int i = 0; i < 5000; ++i)
            messages.push_back({{"author_type", i % 2 ? "admin" : "user"}, {"body", std::to_string(i)}});
        const RemoteTicket t = RemoteTicket::fromJson({{"id", "T"}, {"messages", messages}});
        QCOMPARE(t.messages.size(), size_t(5000));
        QCOMPARE(t.messages.back().body, QStringLiteral("4999"));
    }
};

QTEST_GUILESS_MAIN(TicketTextsTest)
#include "ticket_texts_test.moc"
