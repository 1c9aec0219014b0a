// Text from outside (the gateway's texts, pack records, ticket messages and
// their states and times) carries markup here; every label that shows it
// shows it as it is.
#include "context/app_context.h"
#include "core/text_table.h"
#include "shell/frame/frame_state.h"
#include "shell/vault_app.h"
#include "support/test_env.h"
#include "tickets/pages/ticket_dialog.h"

#include <QLabel>
#include <QtTest>

using namespace kestrel;
using namespace kestrel::test;

namespace {

// The word MARK makes the labels easy to find, because text() returns the source string whatever
// the format. The tags are ones that Qt's automatic detection would take for rich text.
const QString kMarkup = QStringLiteral("<b>MARK</b><img src=\"file:///etc/hostname\">");

// The plain part in front tells which field a failing label came from.
QString marked(const QString& what)
{
    return what + kMarkup;
}

// The labels on screen (the frame and its dialogs) that show the markup.
QList<QLabel*> markedLabels()
{
    // Hidden labels are left out, so only what the current page or an open dialog really shows is
    // counted.
    QList<QLabel*> found;
    for (QWidget* window : QApplication::topLevelWidgets())
        for (QLabel* label : window->findChildren<QLabel*>())
            if (label->isVisible() && label->text().contains(QLatin1String("MARK")))
                found << label;
    return found;
}

// Those of them that would read it as markup.
QStringList richLabels()
{
    // QLabel starts out with automatic format detection, so a label that was never set to plain
    // text is reported here as well.
    QStringList found;
    for (QLabel* label : markedLabels())
        if (label->textFormat() != Qt::PlainText)
            found << label->text();
    return found;
}

}  // namespace

// Every outside field is filled with markup before the frame is built, and each row then checks
// the labels of one page.
class PlainTextTest : public QObject {
    Q_OBJECT
private slots:
    void outsideTextIsNeverMarkup_data()
    {
        QTest::addColumn<int>("page");
        QTest::newRow("home") << int(PageId::Home);
        QTest::newRow("explore") << int(PageId::Explore);
        QTest::newRow("membership") << int(PageId::Membership);
        QTest::newRow("account") << int(PageId::Account);
        QTest::newRow("help") << int(PageId::Help);
        QTest::newRow("downloads") << int(PageId::Downloads);
    }
    void outsideTextIsNeverMarkup()
    {
        QFETCH(int, page);
        TestEnv env;
        AppContext context;
        Services s = context.services();

        QMap<QString, QString> overrides;
        // Each built-in text is overridden with its own key plus the markup, so no entry is
        // skipped and a failure names the key.
        for (const TextEntry& entry : builtInTexts())
            overrides.insert(QString::fromUtf8(entry.key), marked(QString::fromUtf8(entry.key)));
        s.texts.replace(overrides);

        auto pack = std::make_shared<Pack>();
        // The ids stay free of markup because they are used for matching: the pack's source must
        // equal the id of the source made below.
        pack->id = QStringLiteral("p1");
        pack->source = QStringLiteral("src");
        pack->game = marked(QStringLiteral("game"));
        pack->title = marked(QStringLiteral("title"));
        pack->size = marked(QStringLiteral("size"));
        pack->description = marked(QStringLiteral("description"));
        pack->pinned = true;
        auto source = std::make_shared<Source>(Source{QStringLiteral("src"), marked(QStringLiteral("source")), 0});
        s.catalog.replace({source}, {pack});

        s.session.begin(marked(QStringLiteral("user")), QStringLiteral("tok-1"), std::nullopt, {});
        // The ticket is used twice, in the list that the Help page works from and as the argument
        // for the dialog.
        RemoteTicket ticket;
        ticket.id = QStringLiteral("T1");
        ticket.subject = marked(QStringLiteral("subject"));
        ticket.detail = marked(QStringLiteral("detail"));
        ticket.state = marked(QStringLiteral("state"));
        ticket.messages.push_back(TicketMessage{false, marked(QStringLiteral("question")), {},
                                                marked(QStringLiteral("2026-12-01"))});
        ticket.messages.push_back(TicketMessage{true, marked(QStringLiteral("answer")), {},
                                                marked(QStringLiteral("2026-12-02"))});
        s.tickets.replace({ticket});

        // Declared after the context, so the frame is destroyed before the services it refers to.
        VaultApp app(s);
        app.resize(1280, 800);
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        // The page is written straight into the state, without the controller's navigation, so the
        // redraw is requested by hand.
        app.state().pageIndex = PageId(page);
        app.redrawNow();
        QCoreApplication::processEvents();
        // Without this check a page that shows no outside text at all would pass the next
        // comparison with an empty list.
        QVERIFY2(!markedLabels().isEmpty(), "the page shows none of the outside text");
        QCOMPARE(richLabels(), QStringList());

        if (PageId(page) == PageId::Help) {
            // The conversation: message bodies, their times and the state tag.
            QCoro::Task<void> dialog = showTicketDialog(app.state(), ticket);
            // The dialog is opened by a coroutine that is still pending at this point, so the test
            // waits for the dialog to appear and then to become visible.
            QTRY_VERIFY(app.window()->findChild<TicketDialog*>());
            auto* open = app.window()->findChild<TicketDialog*>();
            QTRY_VERIFY(open->isVisible());
            // Labels of the page behind the dialog carry the markup too, so only those inside the
            // dialog are counted.
            int inDialog = 0;
            for (QLabel* label : markedLabels())
                inDialog += open->isAncestorOf(label);
            // The two message bodies and their two times already make four.
            QVERIFY(inDialog >= 4);
            QCOMPARE(richLabels(), QStringList());
            // Closing the dialog lets the pending coroutine finish. It was given the frame's
            // state, so it is run to its end while the frame still exists.
            open->reject();
            run(std::move(dialog));
        }
    }
};

QTEST_MAIN(PlainTextTest)
#include "plain_text_test.moc"
