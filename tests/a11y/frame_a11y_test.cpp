// The frame read through Qt's accessibility interfaces, in-process: every
// control has a name, Tab follows the screen region by region, Enter and
// Space act on the focused control, Escape cancels a dialog, and the focused
// control looks different.
#include "catalog/explore/explore_content.h"
#include "catalog/explore/pack_card.h"
#include "catalog/explore/pack_grid.h"
#include "catalog/explore/explore_page.h"
#include "account/signin/login_dialog.h"
#include "shell/frame/side_nav.h"
#include "shell/frame/top_bar.h"
#include "account/session.h"
#include "context/app_context.h"
#include "downloads/download_queue.h"
#include "downloads/job.h"
#include "downloads/pages/download_pages.h"
#include "downloads/pages/job_card.h"
#include "downloads/pages/job_list.h"
#include "downloads/pages/line_widgets.h"
#include "shell/app_controller.h"
#include "shell/frame/frame_state.h"
#include "shell/vault_app.h"
#include "support/test_env.h"
#include "widgets/accessibility.h"
#include "widgets/scroll_area.h"
#include "widgets/theme.h"

#include <QAccessible>
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

using namespace kestrel;
using namespace kestrel::test;

namespace {

// The roles a user operates. A control with another role is still caught by unnamedControls if its
// widget takes Tab focus.
bool isControl(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::ButtonMenu:
    case QAccessible::Link: return true;
    default: return false;
    }
}

// Every control that shows and can be reached, with what it is called.
void unnamedControls(QAccessibleInterface* iface, QStringList& out, int depth = 0)
{
    // The depth limit ends the walk even if an interface reports itself among its own descendants.
    if (!iface || depth > 60)
        return;
    // An interface need not stand for a widget; one that doesn't has no visibility to test and is
    // judged by its role alone. A hidden widget ends the walk for its whole subtree.
    auto* widget = qobject_cast<QWidget*>(iface->object());
    if (widget && !widget->isVisible())
        return;
    // A name made only of spaces counts as missing, because a screen reader would have nothing to
    // say for it.
    if ((isControl(iface->role()) || (widget && (widget->focusPolicy() & Qt::TabFocus))) &&
        iface->text(QAccessible::Name).trimmed().isEmpty()) {
        // An entry gives the class, the object name and the parent's class, so a failure can be
        // traced to its widget even when the object name is empty.
        out << QStringLiteral("%1 \"%2\" in %3")
                   .arg(QString::fromLatin1(iface->object() ? iface->object()->metaObject()->className() : "?"),
                        iface->object() ? iface->object()->objectName() : QString(),
                        widget && widget->parentWidget()
                            ? QString::fromLatin1(widget->parentWidget()->metaObject()->className())
                            : QString());
    }
    for (int i = 0; i < iface->childCount(); ++i)
        unnamedControls(iface->child(i), out, depth + 1);
}

QStringList unnamedIn(QWidget* root)
{
    QStringList out;
    unnamedControls(QAccessible::queryAccessibleInterface(root), out);
    return out;
}

// A widget counts as under itself, so a region that takes the focus as a whole is matched too. A
// null widget is under nothing and gives false.
bool under(const QWidget* w, const QWidget* ancestor)
{
    for (; w; w = w->parentWidget())
        if (w == ancestor)
            return true;
    return false;
}

// The focus order from the top of the frame, one Tab at a time, until it comes round.
QList<QWidget*> tabSequence(VaultApp& app, int limit = 400)
{
    QList<QWidget*> seen;
    // Starts from the frame itself, so that the first Tab leads to the first stop and the result
    // does not depend on where the focus was.
    app.setFocus();
    for (int i = 0; i < limit; ++i) {
        QWidget* before = QApplication::focusWidget();
        // The key goes to the widget that has the focus, as a real key press would; with no focus
        // widget, the frame gets it.
        QTest::keyClick(before ? before : &app, Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        // The round is over when the first widget comes up again; it is not added twice. The limit
        // ends the loop should the focus get caught in a smaller circle that never returns to the
        // first widget.
        if (!now || (!seen.isEmpty() && now == seen.first()))
            break;
        seen << now;
    }
    return seen;
}

}  // namespace

// The tests share no fixture beyond the theme and the accessibility setup. A test that needs the
// frame builds TestEnv, AppContext and VaultApp in that order, and they are destroyed in reverse,
// so the frame goes before the context whose services it was given.
class FrameA11yTest : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the tests, so the theme and the app's accessibility support are in place
    // before a widget is created or an interface is asked for.
    void initTestCase()
    {
        theme::applyApplicationTheme();
        a11y::install();
    }

    // Every button, field, choice and card on every page, wide and narrow.
    void everyControlIsNamed_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("page");
        // Three widths times eight pages make 24 rows, each named after its values, such as "700
        // page 3", so that one case can be run alone.
        for (int width : {1280, 700, 500})
            for (int page = 0; page <= 7; ++page)
                QTest::addRow("%d page %d", width, page) << width << page;
    }
    void everyControlIsNamed()
    {
        QFETCH(int, width);
        QFETCH(int, page);
        TestEnv env;
        AppContext context;
        VaultApp app(context.services());
        app.resize(width, 800);
        app.show();
        app.activateWindow();
        // Keyboard focus and window activation arrive asynchronously from the platform, so the
        // test waits instead of relying on show().
        QVERIFY(QTest::qWaitForWindowActive(&app));
        app.state().pageIndex = static_cast<PageId>(page);
        app.redrawNow();
        QCoreApplication::processEvents();
        const QStringList missing = unnamedIn(&app);
        // All the unnamed controls are gathered first and reported in one failure, one per line.
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral("\n"))));
    }

    // An assistive client asks for a child by the index it read a moment ago. A
    // scroll area whose scroll bar has been hidden since must not read past its
    // list (Qt's own interface does, and the garbage pointer crashed the client).
    void scrollAreaChildrenHoldStillWhenTheScrollBarGoes()
    {
        ScrollArea area;
        area.setWidgetResizable(true);
        auto* content = new QWidget;
        content->setMinimumHeight(2000);
        area.setWidget(content);
        area.resize(300, 200);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&area);
        QVERIFY(area.verticalScrollBar()->isVisible());
        const int before = iface->childCount();
        // At least two children are needed for the case to mean anything: the content and
        // something that belongs to the scroll bar.
        QVERIFY(before >= 2);
        content->setMinimumHeight(10);  // the scroll bar goes
        QTRY_VERIFY(!area.verticalScrollBar()->isVisible());
        // The count must stay as it was although the bar is hidden, because a client may still use
        // the indexes it read earlier.
        QCOMPARE(iface->childCount(), before);
        for (int i = 0; i < before; ++i) {
            QAccessibleInterface* child = iface->child(i);
            // Each old index must still give a live child, and the child must lead back to the
            // same parent and the same index; a client walks the tree in both directions.
            QVERIFY(child && child->isValid());
            QCOMPARE(child->parent(), iface);
            QCOMPARE(iface->indexOfChild(child), i);
        }
        // The first index past the end and a negative one must give null and not a stray pointer.
        QCOMPARE(iface->child(before), nullptr);
        QCOMPARE(iface->child(-1), nullptr);
    }

    // Every scroll area of the frame is the app's own, on every page.
    void everyScrollAreaIsTheAppsOwn()
    {
        TestEnv env;
        AppContext context;
        VaultApp app(context.services());
        app.resize(1280, 800);
        app.show();
        for (int page = 0; page <= 7; ++page) {
            app.state().pageIndex = static_cast<PageId>(page);
            app.redrawNow();
        }
        // The cast yields null for a plain QScrollArea, which would bring Qt's own interface with
        // it; the message then names the class found.
        for (QScrollArea* area : app.findChildren<QScrollArea*>())
            QVERIFY2(qobject_cast<ScrollArea*>(area), area->metaObject()->className());
    }

    void signInFieldsAreNamedByTheirLabels()
    {
        LoginDialog dialog;
        // Registering mode comes first because the confirmation field is checked below along with
        // the other two.
        dialog.setRegistering(true);
        dialog.show();
        QCOMPARE(QAccessible::queryAccessibleInterface(dialog.nameField())->text(QAccessible::Name),
                 QStringLiteral("账号"));
        QCOMPARE(QAccessible::queryAccessibleInterface(dialog.passwordField())->text(QAccessible::Name),
                 QStringLiteral("密码"));
        QCOMPARE(QAccessible::queryAccessibleInterface(dialog.confirmField())->text(QAccessible::Name),
                 QStringLiteral("确认密码"));
        QAccessibleInterface* name = QAccessible::queryAccessibleInterface(dialog.nameField());
        // The field's own name is the short 账号, while the label it is related to carries the full
        // text with the rule for valid names. Both are checked, so neither can be lost to the
        // other.
        const auto labels = name->relations(QAccessible::Label);
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.first().first->text(QAccessible::Name), QStringLiteral("账号（3–32 位英文、数字或下划线）"));
        QVERIFY(unnamedIn(&dialog).isEmpty());
    }

    void cardsReadWhatTheyShow()
    {
        TestEnv env;
        AppContext context;
        VaultApp app(context.services());
        app.resize(1280, 800);
        app.show();
        app.state().pageIndex = PageId::Explore;
        app.redrawNow();
        auto* page = dynamic_cast<ExplorePage*>(app.currentPage());
        QVERIFY(page);
        const auto& cards = page->content()->grid()->shownCards();
        // Without this check an empty grid would pass, as the loop below would have nothing to
        // test.
        QVERIFY(!cards.isEmpty());
        for (PackCard* card : cards) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(card);
            QCOMPARE(iface->role(), QAccessible::Grouping);
            const Pack& pack = *card->pack();
            QVERIFY(iface->text(QAccessible::Name).startsWith(pack.game));
            QVERIFY(iface->text(QAccessible::Name).contains(pack.title));
            QVERIFY2(iface->text(QAccessible::Description).contains(card->priceText()),
                     qPrintable(iface->text(QAccessible::Description)));
            // The button's expected name follows from the card: a free preview, or a button whose
            // object name is downloadButton, reads 下载资源, and the rest read 购买.
            QCOMPARE(QAccessible::queryAccessibleInterface(card->actionButton())->text(QAccessible::Name),
                     card->priceText() == QStringLiteral("免费预览") ||
                             card->actionButton()->objectName() == QLatin1String("downloadButton")
                         ? QStringLiteral("下载资源")
                         : QStringLiteral("购买"));
        }
    }

    // A job card's painted lines read as the text they show and its bars as
    // progress bars with a percentage.
    void jobCardReadsItsLinesAndBars()
    {
        TestEnv env;
        AppContext context;
        VaultApp app(context.services());
        app.resize(1280, 800);
        app.show();
        Pack pack;
        pack.id = QStringLiteral("pk-star");
        pack.game = QStringLiteral("星陨遗迹");
        pack.title = QStringLiteral("PC");
        auto job = std::make_shared<Job>(pack, QStringLiteral("DL-pk-star-1"), std::nullopt);
        job->totalBytes = 1782579;   // 1.7 MB
        job->currentBytes = 147456;  // 144.0 KB
        // 147456 / 1782579 is about 0.083, which is the 8% expected from the status line and the
        // bar below.
        job->progress = double(job->currentBytes) / double(job->totalBytes);
        job->note = QStringLiteral("正在下载资源…");
        DownloadQueue& queue = context.services().downloads;
        queue.restore({job});
        app.state().pageIndex = PageId::Downloads;
        app.redrawNow();
        auto* downloads = dynamic_cast<DownloadsPage*>(app.currentPage());
        QVERIFY(downloads);
        // The list may fill after the redraw, so the count is retried; card(0) is valid only once
        // it is 1.
        QTRY_COMPARE(downloads->jobList()->count(), 1);
        JobCard* card = downloads->jobList()->card(0);
        auto* status = card->findChild<TextLine*>(QStringLiteral("statusLine"));
        auto* transfer = card->findChild<TextLine*>(QStringLiteral("transferLine"));
        LineBar* bar = card->progressBar();
        QVERIFY(status && transfer && bar);

        QAccessibleInterface* statusIface = QAccessible::queryAccessibleInterface(status);
        QAccessibleInterface* transferIface = QAccessible::queryAccessibleInterface(transfer);
        QAccessibleInterface* barIface = QAccessible::queryAccessibleInterface(bar);
        QCOMPARE(statusIface->role(), QAccessible::StaticText);
        QCOMPARE(statusIface->text(QAccessible::Name), QStringLiteral("正在下载资源… · 8%"));
        QCOMPARE(transferIface->role(), QAccessible::StaticText);
        // Only the start is compared, because the speed that follows is not a fixed value.
        QVERIFY(transferIface->text(QAccessible::Name).startsWith(QStringLiteral("144.0 KB / 1.7 MB · 下载速度 ")));
        QCOMPARE(barIface->role(), QAccessible::ProgressBar);
        QCOMPARE(barIface->text(QAccessible::Name), QStringLiteral("下载进度"));
        QCOMPARE(barIface->text(QAccessible::Value), QStringLiteral("8%"));
        QAccessibleValueInterface* value = barIface->valueInterface();
        QVERIFY(value);
        QCOMPARE(value->currentValue().toInt(), 8);
        QCOMPARE(value->minimumValue().toInt(), 0);
        QCOMPARE(value->maximumValue().toInt(), 100);
        // The card is found through the tree, not only by pointer.
        QAccessibleInterface* cardIface = QAccessible::queryAccessibleInterface(card);
        // The interfaces of a card's children are compared by the object behind them. This shows
        // that a client going down from the card meets the status line, which a direct query for
        // its interface can't show.
        bool reachable = false;
        for (int i = 0; i < cardIface->childCount(); ++i)
            reachable = reachable || cardIface->child(i)->object() == status;
        QVERIFY(reachable);

        // A pause and a tick: what is read follows (the change events that
        // tell a screen reader so are checked through AT-SPI, where they are sent).
        queue.toggleJobPause(job);
        // The same interface pointer is read again after the change, so the text must come from
        // the current state of the line and not from a copy made when the interface was created.
        QTRY_COMPARE(statusIface->text(QAccessible::Name), QStringLiteral("DL-pk-star-1 · 已暂停，可继续下载"));
        QCOMPARE(transferIface->text(QAccessible::Name), QStringLiteral("144.0 KB / 1.7 MB · 已暂停"));
        queue.toggleJobPause(job);
        // Only the progress changes and the byte counts stay as they were, so a reading of 50
        // shows that the bar follows progress; the bytes would still give 8.
        job->progress = 0.5;
        job->announceProgress();
        QTRY_COMPARE(value->currentValue().toInt(), 50);
        QCOMPARE(barIface->text(QAccessible::Value), QStringLiteral("50%"));

        // Unpacking: the busy bar has no maximum, and the line says what happens.
        job->extracting = true;
        job->extractStatus = QStringLiteral("正在自动解压资源…");
        // Changing the job's fields tells nobody; the card learns of them through this call.
        job->announce();
        auto* extractBar = card->findChild<LineBar*>(QStringLiteral("extractBar"));
        auto* extractText = card->findChild<TextLine*>(QStringLiteral("extractText"));
        QTRY_VERIFY(extractBar->isVisible());
        QAccessibleInterface* busy = QAccessible::queryAccessibleInterface(extractBar);
        QCOMPARE(busy->role(), QAccessible::ProgressBar);
        QCOMPARE(busy->text(QAccessible::Name), QStringLiteral("解压进度"));
        // A maximum of 0 is Qt's convention for a progress bar of unknown length.
        QCOMPARE(busy->valueInterface()->maximumValue().toInt(), 0);
        QCOMPARE(QAccessible::queryAccessibleInterface(extractText)->text(QAccessible::Name),
                 QStringLiteral("正在自动解压资源…"));
        // Asked last, with the unpacking widgets visible, since unnamedControls skips hidden ones.
        QVERIFY(unnamedIn(&app).isEmpty());
    }

    // Top bar, navigation, page (chips before the grid, each card before its
    // buttons and the next card), bottom bar; Shift+Tab goes back the same way.
    void tabFollowsTheScreen_data()
    {
        QTest::addColumn<int>("width");
        // 1280 and 500 fall into the two layouts; the narrow one must also have stops in region 3,
        // as checked below.
        QTest::newRow("wide") << 1280;
        QTest::newRow("narrow") << 500;
    }
    void tabFollowsTheScreen()
    {
        QFETCH(int, width);
        TestEnv env;
        AppContext context;
        VaultApp app(context.services());
        app.resize(width, 800);
        app.show();
        app.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&app));
        app.state().pageIndex = PageId::Explore;
        app.redrawNow();
        QCoreApplication::processEvents();

        const QList<QWidget*> order = tabSequence(app);
        // A minimum length keeps the order checks from passing on a sequence that broke off early,
        // and makes the index size() - 2 at the end valid.
        QVERIFY(order.size() > 10);
        QVERIFY(under(order.first(), app.topBar()));
        QVERIFY(order.contains(app.topBar()->searchField()));
        // Regions in order: each widget's region is never before the previous one's.
        auto region = [&](QWidget* w) {
            if (under(w, app.topBar()))
                return 0;
            if (under(w, app.sideNav()))
                return 1;
            if (under(w, app.currentPage()))
                return 2;
            // What lies in none of the three named parts counts as the last region, which takes in
            // the bottom bar.
            return 3;
        };
        // Neighbours may share a region but never step back: 0, 0, 1, 2, 2, 3 passes, while 2
        // followed by 1 fails and names both widgets.
        for (qsizetype i = 1; i < order.size(); ++i)
            QVERIFY2(
                region(order[i - 1]) <= region(order[i]),
                qPrintable(QStringLiteral("%1 before %2").arg(order[i - 1]->objectName(), order[i]->objectName())));
        // A sequence that skipped the page altogether would still be in order, so at least one
        // stop in it is required.
        QVERIFY(std::any_of(order.begin(), order.end(), [&](QWidget* w) { return region(w) == 2; }));
        if (width <= VaultApp::kSideNavBreakpoint)
            QVERIFY(std::any_of(order.begin(), order.end(), [&](QWidget* w) { return region(w) == 3; }));

        // Cards in the order they are shown; a card's buttons right after it.
        QList<PackCard*> cards;
        // The card reached last in the Tab order, or null when the focus has moved on from it.
        PackCard* current = nullptr;
        for (QWidget* w : order) {
            if (auto* card = qobject_cast<PackCard*>(w)) {
                cards << card;
                current = card;
            } else if (current && !under(w, current) && under(w, current->parentWidget())) {
                current = nullptr;
            } else if (auto* owner =
                           qobject_cast<PackCard*>(w->parentWidget() ? w->parentWidget()->parentWidget() : nullptr)) {
                // The owner is looked for exactly two levels up, so this covers buttons that sit
                // in a container directly inside the card. Changing that nesting would make the
                // check pass over them.
                QVERIFY2(owner == current, "a card's buttons follow their card");
            }
        }
        QVERIFY(cards.size() >= 2);
        for (qsizetype i = 1; i < cards.size(); ++i) {
            // Reading order: rows from top to bottom, and from left to right within a row. Cards
            // at (0, 0), (300, 0) and (0, 200) pass in that order. geometry() is relative to the
            // parent, so the comparison holds for cards with a common parent.
            const QRect a = cards[i - 1]->geometry(), b = cards[i]->geometry();
            QVERIFY(a.top() < b.top() || (a.top() == b.top() && a.left() < b.left()));
        }
        // The chips come before the first card.
        const auto chip = page(app)->content()->chip(QStringLiteral("category:all"));
        // indexOf gives -1 for a chip that Tab never reached, which would count as before the
        // first card; hence the first condition.
        QVERIFY(order.indexOf(chip) >= 0 && order.indexOf(chip) < order.indexOf(cards.first()));

        // Backwards from the first widget goes round to the last one, then back through the order.
        order.first()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(order.first(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), order.last());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        // One step back from the last widget is the one before it, so Shift+Tab really walks the
        // recorded order and does more than wrap round.
        QCOMPARE(QApplication::focusWidget(), order[order.size() - 2]);
    }

    // Enter and Space act on what has the focus; Escape cancels a dialog.
    void keysActOnTheFocusedControl()
    {
        TestEnv env;
        AppContext context;
        VaultApp app(context.services());
        app.resize(1280, 800);
        app.show();
        app.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&app));

        QPushButton* explore = app.sideNav()->entry(QStringLiteral("explore"));
        explore->setFocus(Qt::TabFocusReason);
        // The keys go straight to the widget, with no mouse involved, so the page can change only
        // through the entry's own key handling.
        QTest::keyClick(explore, Qt::Key_Return);
        QTRY_COMPARE(app.state().pageIndex, PageId::Explore);
        app.redrawNow();

        QAbstractButton* free = page(app)->content()->chip(QStringLiteral("filter:free"));
        free->setFocus(Qt::TabFocusReason);
        // Key_Enter is the key on the number pad and differs from Key_Return, the main one; a
        // control has to accept both.
        QTest::keyClick(free, Qt::Key_Enter, Qt::KeypadModifier);
        QTRY_COMPARE(app.state().exploreFilter, QStringLiteral("free"));
        app.redrawNow();
        // The filter is free at this point, so finding it at all again proves that Space worked on
        // this chip.
        QAbstractButton* all = page(app)->content()->chip(QStringLiteral("filter:all"));
        all->setFocus(Qt::TabFocusReason);
        QTest::keyClick(all, Qt::Key_Space);
        QTRY_COMPARE(app.state().exploreFilter, QStringLiteral("all"));
        app.redrawNow();

        // A card opens its detail view on Enter; Escape closes it.
        PackCard* card = *page(app)->content()->grid()->shownCards().cbegin();
        card->setFocus(Qt::TabFocusReason);
        QTest::keyClick(card, Qt::Key_Return);
        QDialog* detail = nullptr;
        // The macro evaluates its expression again until it holds, so the assignment inside it
        // leaves detail pointing to the dialog that was found.
        QTRY_VERIFY((detail = visibleDialog()) != nullptr);
        QTest::keyClick(detail, Qt::Key_Escape);
        QTRY_VERIFY(visibleDialog() == nullptr);

        // The sign-in dialog: Escape cancels it; Enter on 取消 does too.
        for (int key : {int(Qt::Key_Escape), int(Qt::Key_Return)}) {
            app.controller().login();
            LoginDialog* dialog = nullptr;
            QTRY_VERIFY((dialog = qobject_cast<LoginDialog*>(visibleDialog())) != nullptr);
            // The spy is connected before the key is sent, since a signal emitted earlier would
            // not be counted.
            QSignalSpy finished(dialog, &QDialog::finished);
            // Escape goes to the name field, which the dialog must have focused by itself, as the
            // wait below requires. Return goes to the cancel button, which is given the focus
            // explicitly.
            QWidget* target = dialog->nameField();
            if (key == Qt::Key_Return) {
                dialog->cancelButton()->setFocus(Qt::TabFocusReason);
                target = dialog->cancelButton();
            }
            QTRY_VERIFY(target->hasFocus());
            QTest::keyClick(target, Qt::Key(key));
            // Exactly one finished signal is expected, with Rejected as its result, so cancelling
            // neither closes the dialog twice nor passes for a sign-in.
            QTRY_COMPARE(finished.size(), 1);
            QCOMPARE(finished.first().first().toInt(), int(QDialog::Rejected));
            QTRY_VERIFY(visibleDialog() == nullptr);
        }
        QVERIFY(!context.services().session.signedIn());
    }

    // The focused control is drawn differently from the same control without focus.
    void focusIsVisible()
    {
        TestEnv env;
        AppContext context;
        VaultApp app(context.services());
        app.resize(1280, 800);
        app.show();
        app.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&app));
        app.state().pageIndex = PageId::Explore;
        app.redrawNow();
        QCoreApplication::processEvents();
        // One of each kind: a navigation entry, a filter chip, a card and a text field. The
        // pointers are taken after the redraw above, and no page change follows while they are in
        // use.
        const QList<QWidget*> widgets = {
            app.sideNav()->entry(QStringLiteral("help")), page(app)->content()->chip(QStringLiteral("filter:owned")),
            *page(app)->content()->grid()->shownCards().cbegin(), app.topBar()->searchField()};
        for (QWidget* w : widgets) {
            // Puts the focus on the frame first, so the plain picture shows the widget without it,
            // even when the widget had the focus before.
            app.setFocus();
            QCoreApplication::processEvents();
            const QImage plain = w->grab().toImage();
            w->setFocus(Qt::TabFocusReason);
            QCoreApplication::processEvents();
            QVERIFY(w->hasFocus());
            // Any difference in the pixels is enough; the check does not say what the focus mark
            // has to look like.
            QVERIFY2(w->grab().toImage() != plain, w->metaObject()->className());
            // For a person to look at: KESTREL_A11Y_SHOTS=<folder> keeps the frame with each focus.
            if (const QString dir = qEnvironmentVariable("KESTREL_A11Y_SHOTS"); !dir.isEmpty())
                app.grab().save(QStringLiteral("%1/focus_%2.png")
                                    .arg(dir, QString::fromLatin1(w->metaObject()->className()).section(u':', -1)));
        }
    }

private:
    // Gives null when another page is current. Callers use the result unchecked, so they must have
    // switched to Explore and redrawn first.
    static ExplorePage* page(VaultApp& app) { return dynamic_cast<ExplorePage*>(app.currentPage()); }
    // Finds a dialog by its being visible, since the code that opens it hands out no pointer. With
    // several open, it returns the first in Qt's list of top-level widgets.
    static QDialog* visibleDialog()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
                return d;
        return nullptr;
    }
};

// Supplies main() with the application object the widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(FrameA11yTest)
#include "frame_a11y_test.moc"
