// The console's home through the frame: counters, source chips and their
// dialogs, the painted resource rows and their actions, the category dialog,
// and each of them going while its request is out.
#include "admin/console/console_desk.h"
#include "admin/resources/category_dialog.h"
#include "admin/resources/resource_list_model.h"
#include "admin/resources/resources_page.h"
#include "admin/resources/source_dialogs.h"
#include "admin_frame_fixture.h"
#include "tickets/admin_tickets.h"
#include "widgets/chip.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

using namespace kestrel;
using namespace kestrel::test;

namespace {

// Builds the catalogue the tests share. p1 and p2 carry the same resource_id, so they become one
// row with two entries; p3 has none and gets a row of its own. `second` names source s2 and is
// spliced into the JSON three times without escaping, so it must hold no quotes or backslashes.
std::string catalogNamed(const std::string& second)
{
    // p2 alone says "published":false. p3 leaves out published, pinned, resource_id and
    // resource_name, which exercises the defaults: it counts as published, is keyed by its pack id
    // and takes its title from the game.
    return R"({"packs":[
  {"id":"p1","source":"s1","source_name":"一号","game":"甲","resource_id":"r1","resource_name":"甲合集","category":"cg","published":true,"pinned":true},
  {"id":"p2","source":"s2","source_name":")" +
           second + R"(","game":"甲","resource_id":"r1","published":false},
  {"id":"p3","source":"s2","source_name":")" +
           second + R"(","game":"乙","category":"tech"}],
 "sources":[{"id":"s1","name":"一号"},{"id":"s2","name":")" +
           second + R"("}]})";
}
// The default answer. A test that needs a changed catalogue edits a copy or calls catalogNamed()
// again.
const std::string kCatalog = catalogNamed("二号");

// A frame whose catalogue is already loaded when the test body starts. The helpers below find what
// the page shows, click where it is painted, and read back what reached the fake server.
struct HomeFixture : AdminFrameFixture {
    explicit HomeFixture(const std::string& catalog = kCatalog) : AdminFrameFixture(true)
    {
        // Both answers must be registered before the load below and before showHome(), whose
        // start-up requests ask for them. The open_count of 3 is what counter(3) is later expected
        // to show.
        server.json("GET", "/admin/catalog", 200, catalog);
        server.json("GET", "/admin/tickets", 200, R"({"tickets":[],"open_count":3})");
        run(s().catalog.loadCloudCatalog());
        settle();
    }

    // Gives null when no admin page came up or its content is something else. Settling before the
    // return matters: tests note request counts right after this call and expect exact
    // differences, which a late start-up request would upset.
    ResourcesPage* showHome(int width = 1280)
    {
        AdminPage* admin = showAdmin(width);
        settle();
        return admin ? dynamic_cast<ResourcesPage*>(admin->content()) : nullptr;
    }

    // The chips shown; a chip has no meta-object of its own, so by name.
    QList<QAbstractButton*> chips(ResourcesPage* page) const
    {
        // Hidden chips are left out. The order is that of the child search, and tests rely on it:
        // index 0 is source s1, index 1 is s2.
        QList<QAbstractButton*> shown;
        for (auto* chip : page->sourceChips()->findChildren<QAbstractButton*>(QStringLiteral("sourceChipLabel")))
            if (chip->isVisibleTo(page))
                shown << chip;
        return shown;
    }
    QStringList chipTexts(ResourcesPage* page) const
    {
        QStringList texts;
        for (QAbstractButton* chip : chips(page))
            texts << chip->text();
        return texts;
    }

    // Waits until the frame's own start-up requests are over.
    void settle()
    {
        // No real count equals size_t(-1), so at least one wait takes place. The loop ends once a
        // whole 150 ms passes without a new request; it watches requests arriving, not their
        // answers.
        size_t seen = size_t(-1);
        while (seen != server.requests().size()) {
            seen = server.requests().size();
            QTest::qWait(150);
        }
    }

    template <typename D>
    D* dialog(const QString& name = QString())
    {
        // QTRY_VERIFY leaves the enclosing function with a bare return on failure, which a
        // function returning a pointer can't have. The lambda takes that return, so a timeout is
        // recorded as a failure and the caller receives null.
        D* found = nullptr;
        [&] { QTRY_VERIFY((found = frame.openDialog<D>(name)) != nullptr); }();
        return found;
    }

    QDialog* confirmation(const QString& title)
    {
        // Looks once and doesn't wait. Callers wrap it in QTRY_VERIFY, both to wait for a question
        // to appear and to wait for it to go. Matching on visibility keeps a closed dialog that
        // still exists from being found.
        for (QDialog* d : frame.app->findChildren<QDialog*>())
            if (d->isVisible() && d->windowTitle() == title)
                return d;
        return nullptr;
    }

    // Clicks what the painted row `row` shows at the action's place.
    void clickRow(ResourcesPage* page, int row, ResourceAction action, int entry = -1)
    {
        QListView* list = page->resourceList();
        const QModelIndex index = page->resourceModel()->index(row);
        // Scrolling has to come before visualRect(), which answers in viewport coordinates and so
        // changes with the scroll position.
        list->scrollTo(index);
        const ResourceRowGeometry g =
            resourceRowGeometry(page->resourceModel()->row(row), list->visualRect(index), list->font());
        QRect target;
        switch (action) {
        // The default entry of -1 is no valid index, so a click on an entry must name which one.
        // The other actions belong to the whole row and ignore it.
        case ResourceAction::Entry: target = g.entries.at(size_t(entry)); break;
        case ResourceAction::Edit: target = g.edit; break;
        case ResourceAction::Copy: target = g.copy; break;
        case ResourceAction::PinAll: target = g.pinAll; break;
        case ResourceAction::PublishAll: target = g.publishAll; break;
        case ResourceAction::Delete: target = g.remove; break;
        case ResourceAction::None: break;
        }
        // The click goes to the viewport, not the list, because the rectangles are in the
        // viewport's coordinates and a scroll area gets its mouse events there.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, target.center());
    }

    // Empty as long as nothing was sent, so tests wait for the size to reach 1 before they call
    // front().
    std::vector<std::string> bodies(const std::string& path) const
    {
        std::vector<std::string> out;
        for (const RecordedRequest& r : requestsTo(path))
            out.push_back(r.body);
        return out;
    }
};

}  // namespace

// Each slot below is one test, and a slot ending in _data supplies the rows for the test of the
// same name. Tests that need a frame build their own HomeFixture, so no server answers or messages
// carry over from one to the next.
class ResourcesPageTest : public QObject {
    Q_OBJECT
private slots:
    void showsTheHome();
    void emptyCatalogue();
    void paymentConsoleButton();
    void rowActionsSendTheirChanges_data();
    void rowActionsSendTheirChanges();
    void refusedChangeKeepsTheRow();
    void keyboardReachesRowActions();
    void deleteAsksFirst();
    void rowsUpdateInPlaceAfterReload();
    void pageGoesMidChange();

    void newSourceDialog();
    void newSourceRefusedAndBusy();
    void renameSourceDialog();
    void deleteSourceDialog();
    void sourceDialogGoesMidRequest();

    void categoryDialog();
    void categoryDialogFailureAndGoing();

    void homeLoaderAndTick();

    void chipTextsAreNeverCut_data();
    void chipTextsAreNeverCut();
};

void ResourcesPageTest::showsTheHome()
{
    HomeFixture f;
    ResourcesPage* page = f.showHome();
    QVERIFY(page);
    // The first counter follows the sources, here s1 and s2. The second shows 2 although the
    // catalogue has three packs, so it is not a count of packs.
    QCOMPARE(page->counter(0)->text(), QStringLiteral("2"));
    QCOMPARE(page->counter(1)->text(), QStringLiteral("2"));
    QCOMPARE(page->counter(2)->text(), QStringLiteral("0"));
    // The frame's start-up read the desk; before any read it shows a dash.
    QCOMPARE(page->counter(3)->text(), QStringLiteral("3"));
    // Clearing the desk must reach the counter at once: the next check compares without waiting. A
    // dash, not 0, stands for a desk that hasn't been read.
    adminTickets(f.s()).clear();
    QCOMPARE(page->counter(3)->text(), QStringLiteral("—"));
    // Chips count packs, not rows, and unpublished ones too: s1 has p1, s2 has p2 and p3.
    QCOMPARE(f.chipTexts(page), (QStringList{"一号 · 1 个商品", "二号 · 2 个商品"}));
    QVERIFY(page->categoriesButton()->isEnabled());
    QVERIFY(buttonNamed(page, QStringLiteral("商品表单会列出以下平台")));
    QVERIFY(!buttonNamed(page, QStringLiteral("商品表单会列出以下平台"))->isEnabled());

    ResourceListModel* model = page->resourceModel();
    // Three packs, two rows. Row 0 is r1 with the entries p1 and p2, row 1 is p3.
    QCOMPARE(model->rowCount(), 2);
    QCOMPARE(model->row(0).title, QStringLiteral("甲合集"));
    // The category comes from p1, as p2 names none. The 2 is the number of entries sharing the
    // resource.
    QCOMPARE(model->row(0).line, QStringLiteral("游戏CG区 · 2 个平台入口 · 共用一份资源"));
    // An entry's text ends in its pin state if pinned, or in the offer to pin if not. The
    // unpublished mark follows the game's name.
    QCOMPARE(model->row(0).entries.at(0).text, QStringLiteral("一号 · 甲 · 已置顶"));
    QCOMPARE(model->row(0).entries.at(1).text, QStringLiteral("二号 · 甲（未上架） · 置顶"));
    // r1 is mixed in both respects, and the two buttons settle that differently: one pinned entry
    // of two still offers to pin all, while one published entry of two already offers to unpublish
    // all.
    QCOMPARE(model->row(0).pinAllText, QStringLiteral("全部置顶"));
    QCOMPARE(model->row(0).publishAllText, QStringLiteral("全部下架"));
    // Without a resource_id the pack's own id is the key, and requests for this row send it as
    // their resource_id.
    QCOMPARE(model->row(1).key, QStringLiteral("p3"));
    QCOMPARE(model->row(1).title, QStringLiteral("乙"));
    // Painted rows: no widget per row, and the list is as tall as they are.
    QVERIFY(page->resourceList()->findChildren<QPushButton*>().isEmpty());
    QVERIFY(page->resourceList()->height() > 100);

    // A fresh read of the desk turns the dash back into the number.
    run(adminTickets(f.s()).loadAdminTickets());
    QTRY_COMPARE(page->counter(3)->text(), QStringLiteral("3"));
    shoot(f.frame.app.get(), QStringLiteral("admin_home"));
}

// A source without packs still gets its chip, with a count of 0, while the category dialog can't
// be opened because there is nothing to sort.
void ResourcesPageTest::emptyCatalogue()
{
    HomeFixture f(R"({"packs":[],"sources":[{"id":"s1","name":"一号"}]})");
    ResourcesPage* page = f.showHome();
    QVERIFY(page);
    QCOMPARE(page->counter(0)->text(), QStringLiteral("1"));
    QCOMPARE(page->counter(1)->text(), QStringLiteral("0"));
    QCOMPARE(page->counter(2)->text(), QStringLiteral("0"));
    QVERIFY(!page->categoriesButton()->isEnabled());
    QCOMPARE(page->resourceModel()->rowCount(), 0);
    QCOMPARE(f.chipTexts(page), QStringList{"一号 · 0 个商品"});
}

void ResourcesPageTest::paymentConsoleButton()
{
    HomeFixture f;
    ResourcesPage* page = f.showHome();
    QTest::mouseClick(page->paymentButton(), Qt::LeftButton);
    // The address goes through the platform object of the test environment, which records it, so
    // the test can count the openings. No message may appear on success.
    QCOMPARE(f.env.platform().openedUrls.size(), 1);
    QVERIFY(f.frame.messages.isEmpty());
}

void ResourcesPageTest::rowActionsSendTheirChanges_data()
{
    // The action travels as an int, which QFETCH can read without registering the enum as a meta
    // type; the test casts it back.
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("entry");
    QTest::addColumn<QByteArray>("sent");
    // A click on one entry flips that pack's own pin and names it by pack_id: p2 is unpinned, so
    // true is sent, and p1 is pinned, so the next case sends false.
    QTest::newRow("unpinned entry") << 0 << int(ResourceAction::Entry) << 1
                                    << QByteArray(R"({"resource_id":"r1","pack_id":"p2","pinned":true})");
    QTest::newRow("pinned entry") << 0 << int(ResourceAction::Entry) << 0
                                  << QByteArray(R"({"resource_id":"r1","pack_id":"p1","pinned":false})");
    // Actions on the whole row leave out pack_id. With p1 pinned and p2 not, pinning wins, so true
    // is sent.
    QTest::newRow("partly pinned: pin all")
        << 0 << int(ResourceAction::PinAll) << -1 << QByteArray(R"({"resource_id":"r1","pinned":true})");
    // With p1 published and p2 not, unpublishing wins, so false is sent. This is the reverse of
    // the mixed case for pins.
    QTest::newRow("partly published: unpublish all")
        << 0 << int(ResourceAction::PublishAll) << -1 << QByteArray(R"({"resource_id":"r1","published":false})");
    // p3 has no resource_id, so its pack id goes in that field. It has no published flag either,
    // and false is sent because a missing flag counts as published.
    QTest::newRow("own row by pack id") << 1 << int(ResourceAction::PublishAll) << -1
                                        << QByteArray(R"({"resource_id":"p3","published":false})");
}

void ResourcesPageTest::rowActionsSendTheirChanges()
{
    QFETCH(int, row);
    QFETCH(int, action);
    QFETCH(int, entry);
    QFETCH(QByteArray, sent);
    HomeFixture f;
    f.server.json("POST", "/admin/resource/state", 200, R"({"ok":true})");
    ResourcesPage* page = f.showHome();
    // Taken after showHome() has settled, so the difference checked below is the one reload that
    // follows an accepted change.
    const int loads = f.server.count("GET", "/admin/catalog");
    f.clickRow(page, row, ResourceAction(action), entry);
    QTRY_COMPARE(f.bodies("/admin/resource/state").size(), size_t(1));
    // Compared as text, so the order of the keys counts as well as their values.
    QCOMPARE(QByteArray::fromStdString(f.bodies("/admin/resource/state").front()), sent);
    QTRY_COMPARE(f.server.count("GET", "/admin/catalog"), loads + 1);
    QVERIFY(f.frame.messages.isEmpty());
}

void ResourcesPageTest::refusedChangeKeepsTheRow()
{
    HomeFixture f;
    f.server.json("POST", "/admin/resource/state", 500, "db down");
    ResourcesPage* page = f.showHome();
    const int loads = f.server.count("GET", "/admin/catalog");
    // A copy, not a reference: it has to keep the old state so that the whole row can be compared
    // after the refusal.
    const ResourceRowView before = page->resourceModel()->row(0);
    f.clickRow(page, 0, ResourceAction::PinAll);
    QTRY_COMPARE(f.frame.messages.size(), 1);
    QVERIFY2(f.frame.messages[0].startsWith(QStringLiteral("保存失败：")), qPrintable(f.frame.messages[0]));
    QVERIFY(f.frame.messages[0].contains(QStringLiteral("db down")));
    // A refused change asks for no reload, so the row must have been left alone and not repaired
    // by fresh data.
    QCOMPARE(f.server.count("GET", "/admin/catalog"), loads);
    QVERIFY(page->resourceModel()->row(0) == before);
}

// Without a mouse: the arrows move between rows, Enter offers the row's
// actions, and the one chosen sends what its click sends.
void ResourcesPageTest::keyboardReachesRowActions()
{
    HomeFixture f;
    f.server.json("POST", "/admin/resource/state", 200, R"({"ok":true})");
    ResourcesPage* page = f.showHome();
    QListView* list = page->resourceList();
    // The list needs the focus and a current row before the keys mean anything; Down then moves
    // from row 0 to row 1.
    list->setFocus();
    list->setCurrentIndex(page->resourceModel()->index(0));
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(list->currentIndex().row(), 1);

    QTest::keyClick(list, Qt::Key_Return);
    QMenu* menu = nullptr;
    // The menu may not exist yet on the first tries, so the pointer is tested before isVisible()
    // is called on it.
    QTRY_VERIFY((menu = list->findChild<QMenu*>(QStringLiteral("resourceRowMenu"))) && menu->isVisible());
    QStringList texts;
    for (QAction* a : menu->actions())
        texts << a->text();
    const ResourceRowView row = page->resourceModel()->row(1);
    // The entries come first, then the five actions of the row. Row 1 has a single entry, which
    // puts publish-all at index 4, the one triggered below.
    QCOMPARE(texts, (QStringList{row.entries.at(0).text, QStringLiteral("资源与平台"), QStringLiteral("复制资源"),
                                 row.pinAllText, row.publishAllText, QStringLiteral("删除整份资源")}));
    // A reload that reorders the rows while the menu is open: the choice
    // still acts on the resource it was offered for.
    std::vector<ResourceRowView> reordered = {page->resourceModel()->row(1), page->resourceModel()->row(0)};
    // p3 moves from row 1 to row 0. Had the menu remembered the row number, the request would name
    // r1; the body checked at the end names p3.
    page->resourceModel()->setRows(std::move(reordered));
    menu->actions().at(4)->trigger();
    menu->close();
    QTRY_COMPARE(f.bodies("/admin/resource/state").size(), size_t(1));
    QCOMPARE(f.bodies("/admin/resource/state").front(), std::string(R"({"resource_id":"p3","published":false})"));
}

void ResourcesPageTest::deleteAsksFirst()
{
    HomeFixture f;
    f.server.json("POST", "/admin/resource/delete", 409, "in use");
    ResourcesPage* page = f.showHome();
    f.clickRow(page, 1, ResourceAction::Delete);
    QDialog* ask = nullptr;
    QTRY_VERIFY((ask = f.confirmation(QStringLiteral("删除这份资源？"))) != nullptr);
    QCOMPARE(labelText(ask, QStringLiteral("dialogText")),
             QStringLiteral("所有平台入口将一起下架；已购权益和历史记录保留，不删除网盘原文件。"));
    QTest::mouseClick(buttonNamed(ask, QStringLiteral("取消")), Qt::LeftButton);
    // The first question must be gone before the second is asked, or the search by title could
    // return the old dialog.
    QTRY_VERIFY(!f.confirmation(QStringLiteral("删除这份资源？")));
    // Proving that nothing is sent takes some time: the pause lets a stray request arrive before
    // the count is compared with 0.
    QTest::qWait(50);
    QCOMPARE(f.server.count("POST", "/admin/resource/delete"), 0);

    const int loads = f.server.count("GET", "/admin/catalog");
    // The same click again, this time confirmed. The server answers 409, so the path under test is
    // consent followed by a refusal.
    f.clickRow(page, 1, ResourceAction::Delete);
    QTRY_VERIFY((ask = f.confirmation(QStringLiteral("删除这份资源？"))) != nullptr);
    QTest::mouseClick(buttonNamed(ask, QStringLiteral("确认")), Qt::LeftButton);
    QTRY_COMPARE(f.frame.messages.size(), 1);
    QCOMPARE(f.bodies("/admin/resource/delete"), std::vector<std::string>{R"({"resource_id":"p3"})"});
    // The error's text alone, and no reload.
    QCOMPARE(f.frame.messages[0], QStringLiteral("HttpException: 卡密服务返回 HTTP 409：in use"));
    QCOMPARE(f.server.count("GET", "/admin/catalog"), loads);
}

void ResourcesPageTest::rowsUpdateInPlaceAfterReload()
{
    HomeFixture f;
    ResourcesPage* page = f.showHome();
    ResourceListModel* model = page->resourceModel();
    // Both spies start after the page has filled its model, so they record the reloads below and
    // not the first load.
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(model, &QAbstractItemModel::dataChanged);
    // Same resources, one entry now published: row 0 changes in place.
    std::string next = kCatalog;
    // (p2 is the one unpublished entry)
    next.replace(next.find(R"("published":false)"), 17, R"("published":true)");
    f.server.json("GET", "/admin/catalog", 200, next);
    run(f.s().catalog.reloadAfterChange());
    // One dataChanged and no reset. This matters to the view, since a reset would drop its current
    // row and selection.
    QTRY_COMPARE(changes.size(), 1);
    QCOMPARE(resets.size(), 0);
    // The first argument of dataChanged is the top left index, so this names the row that changed.
    QCOMPARE(changes[0][0].value<QModelIndex>().row(), 0);
    QCOMPARE(model->row(0).entries.at(1).text, QStringLiteral("二号 · 甲 · 置顶"));
    // A resource gone: the list starts over.
    f.server.json("GET", "/admin/catalog", 200, R"({"packs":[{"id":"p3","source":"s2","game":"乙"}],"sources":[]})");
    // r1 is missing from this answer, so the set of rows differs and an update in place no longer
    // fits.
    run(f.s().catalog.reloadAfterChange());
    QTRY_COMPARE(resets.size(), 1);
    QCOMPARE(model->rowCount(), 1);
}

void ResourcesPageTest::pageGoesMidChange()
{
    HomeFixture f;
    FakeReply slow(500, "late");
    slow.delayMs = 300;
    f.server.on("POST", "/admin/resource/state", slow);
    ResourcesPage* page = f.showHome();
    f.clickRow(page, 0, ResourceAction::PublishAll);
    // The request must have reached the server before the frame goes; otherwise the test might
    // destroy a page with nothing under way.
    QTRY_COMPARE(f.server.count("POST", "/admin/resource/state"), 1);
    // Destroys the page too, so `page` must not be used from here on. The answer is still up to
    // 300 ms away, and the wait of 500 ms outlasts it.
    f.frame.app.reset();
    // The answer lands on a frame that is gone: nothing is shown, nothing breaks.
    QTest::qWait(500);
}

void ResourcesPageTest::newSourceDialog()
{
    HomeFixture f;
    f.server.json("POST", "/admin/source", 200, R"({"ok":true})");
    ResourcesPage* page = f.showHome();
    QTest::mouseClick(buttonNamed(page, QStringLiteral("新增平台")), Qt::LeftButton);
    auto* dialog = f.dialog<SourceNameDialog>(QStringLiteral("newSourceDialog"));
    QVERIFY(dialog);
    QCOMPARE(labelText(dialog, QStringLiteral("dialogTitle")), QStringLiteral("新增来源平台"));
    QCOMPARE(dialog->nameField()->width(), 350);
    QCOMPARE(dialog->confirmButton()->text(), QStringLiteral("创建"));
    // Blanks alone count as no name: the dialog stays open and no request goes out.
    dialog->nameField()->setText(QStringLiteral("   "));
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    QTest::qWait(50);
    QVERIFY(dialog->isVisible());
    QCOMPARE(f.server.count("POST", "/admin/source"), 0);

    // The blanks around the name are cut off, as the chip's text shows below.
    dialog->nameField()->setText(QStringLiteral(" 三号 "));
    const int loads = f.server.count("GET", "/admin/catalog");
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    QTRY_VERIFY(!f.frame.openDialog<SourceNameDialog>());
    QTRY_VERIFY(f.chipTexts(page).contains(QStringLiteral("三号 · 0 个商品")));
    // The new chip comes without a reload of the catalogue; the served catalogue doesn't list this
    // source at all.
    QCOMPARE(f.server.count("GET", "/admin/catalog"), loads);
}

void ResourcesPageTest::newSourceRefusedAndBusy()
{
    HomeFixture f;
    FakeReply refused(500, "nope");
    // The delay holds the request open long enough to see the chip shown early and the dialog
    // busy.
    refused.delayMs = 200;
    f.server.on("POST", "/admin/source", refused);
    ResourcesPage* page = f.showHome();
    // The state to return to: after the refusal the chips must equal this list again, with the
    // early one taken back.
    const QStringList chips = f.chipTexts(page);
    QTest::mouseClick(buttonNamed(page, QStringLiteral("新增平台")), Qt::LeftButton);
    auto* dialog = f.dialog<SourceNameDialog>(QStringLiteral("newSourceDialog"));
    dialog->nameField()->setText(QStringLiteral("三号"));
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    // Shown at once; a second press while the request is out is ignored.
    QTRY_VERIFY(f.chipTexts(page).contains(QStringLiteral("三号 · 0 个商品")));
    QVERIFY(dialog->busy());
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    QTRY_COMPARE(f.frame.messages.size(), 1);
    QVERIFY(f.frame.messages[0].startsWith(QStringLiteral("平台同步失败：")));
    // Two presses, one request. The dialog stays open after the refusal so that the name can be
    // sent again.
    QCOMPARE(f.server.count("POST", "/admin/source"), 1);
    QVERIFY(dialog->isVisible());
    QTRY_COMPARE(f.chipTexts(page), chips);
}

void ResourcesPageTest::renameSourceDialog()
{
    HomeFixture f;
    f.server.json("POST", "/admin/source", 409, "taken");
    ResourcesPage* page = f.showHome();
    // Index 1 is source s2, whose dialog must open with its present name filled in.
    QAbstractButton* chip = f.chips(page).at(1);
    QTest::mouseClick(chip, Qt::LeftButton);
    auto* dialog = f.dialog<SourceNameDialog>(QStringLiteral("editSourceDialog"));
    QCOMPARE(labelText(dialog, QStringLiteral("dialogTitle")), QStringLiteral("编辑来源平台"));
    QCOMPARE(dialog->nameField()->text(), QStringLiteral("二号"));
    QCOMPARE(dialog->confirmButton()->text(), QStringLiteral("保存"));
    dialog->nameField()->setText(QStringLiteral("贰号"));
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    QTRY_COMPARE(f.frame.messages.size(), 1);
    QVERIFY(f.frame.messages[0].startsWith(QStringLiteral("平台名称同步失败：")));
    QVERIFY(dialog->isVisible());
    // After the refusal the chip shows the old name again, with its count of 2 unchanged.
    QTRY_VERIFY(f.chipTexts(page).contains(QStringLiteral("二号 · 2 个商品")));

    // The dialog keeps the typed name, so the second press sends it without typing. The served
    // catalogue changes along with the answer, so a reload would bring the new name as well.
    f.server.json("POST", "/admin/source", 200, R"({"ok":true})");
    f.server.json("GET", "/admin/catalog", 200, catalogNamed("贰号"));
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    QTRY_VERIFY(!f.frame.openDialog<SourceNameDialog>());
    QTRY_VERIFY(f.chipTexts(page).contains(QStringLiteral("贰号 · 2 个商品")));
    // The last of two requests, as the first was refused. The source is identified by id, and the
    // name is the new one.
    QCOMPARE(f.requestsTo("/admin/source").back().body, R"({"id":"s2","name":"贰号"})");
}

void ResourcesPageTest::deleteSourceDialog()
{
    HomeFixture f;
    f.server.json("POST", "/admin/source/delete", 500, "no");
    ResourcesPage* page = f.showHome();
    // The second delete button belongs to s2, in the same order as the chips.
    QToolButton* remove = page->sourceChips()->findChildren<QToolButton*>(QStringLiteral("deleteSource")).at(1);
    QTest::mouseClick(remove, Qt::LeftButton);
    auto* dialog = f.dialog<DeleteSourceDialog>(QStringLiteral("deleteSourceDialog"));
    QCOMPARE(labelText(dialog, QStringLiteral("dialogTitle")), QStringLiteral("删除平台？"));
    QCOMPARE(dialog->text()->text(),
             QStringLiteral("删除“二号”会同时从公开目录移除其下 2 个商品。云端原始文件不会自动删除。"));
    // The count of the moment it opened, whatever the catalogue does meanwhile.
    f.server.json("GET", "/admin/catalog", 200, R"({"packs":[],"sources":[{"id":"s2","name":"二号"}]})");
    run(f.s().catalog.reloadAfterChange());
    QCOMPARE(dialog->text()->text(),
             QStringLiteral("删除“二号”会同时从公开目录移除其下 2 个商品。云端原始文件不会自动删除。"));
    // Puts the packs back, so that the deletion below has rows to remove.
    f.server.json("GET", "/admin/catalog", 200, kCatalog);
    run(f.s().catalog.reloadAfterChange());

    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    QTRY_COMPARE(f.frame.messages.size(), 1);
    QVERIFY(f.frame.messages[0].startsWith(QStringLiteral("删除同步失败：")));
    QVERIFY(dialog->isVisible());
    // The refused deletion leaves both rows in place.
    QCOMPARE(page->resourceModel()->rowCount(), 2);

    f.server.json("POST", "/admin/source/delete", 200, R"({"ok":true})");
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    QTRY_VERIFY(!f.frame.openDialog<DeleteSourceDialog>());
    // Its packs leave at once; only p1 (source s1) stays.
    QTRY_COMPARE(page->resourceModel()->rowCount(), 1);
    // r1 loses p2 and keeps p1, while p3's row disappears with its one pack. The served catalogue
    // still lists s2, so this result can't come from a reload.
    QCOMPARE(page->resourceModel()->row(0).entries.size(), size_t(1));
    QCOMPARE(f.chipTexts(page), QStringList{"一号 · 1 个商品"});
}

void ResourcesPageTest::sourceDialogGoesMidRequest()
{
    HomeFixture f;
    FakeReply slow(200, R"({"ok":true})");
    slow.delayMs = 300;
    f.server.on("POST", "/admin/source", slow);
    ResourcesPage* page = f.showHome();
    QTest::mouseClick(buttonNamed(page, QStringLiteral("新增平台")), Qt::LeftButton);
    auto* dialog = f.dialog<SourceNameDialog>(QStringLiteral("newSourceDialog"));
    dialog->nameField()->setText(QStringLiteral("三号"));
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    QTRY_COMPARE(f.server.count("POST", "/admin/source"), 1);
    // Deletes the dialog while its request is out; the 450 ms wait that follows outlasts the 300
    // ms delay.
    delete dialog;
    QTest::qWait(450);
    // The source stays: the gateway took it.
    QVERIFY(f.s().catalog.source(f.s().catalog.sources().back()->id)->name == QStringLiteral("三号"));
    f.frame.app.reset();
}

void ResourcesPageTest::categoryDialog()
{
    HomeFixture f;
    FakeReply ok(200, R"({"ok":true})");
    // Without a delay the saving state checked further down could be over before it is looked at.
    ok.delayMs = 150;
    f.server.on("POST", "/admin/resources/category", ok);
    ResourcesPage* page = f.showHome();
    QTest::mouseClick(page->categoriesButton(), Qt::LeftButton);
    auto* dialog = f.dialog<CategoryDialog>(QStringLiteral("categoryDialog"));
    QCOMPARE(dialog->size(), QSize(520, 460));
    QCOMPARE(labelText(dialog, QStringLiteral("dialogTitle")), QStringLiteral("批量设置资源分区"));
    QCOMPARE(dialog->target()->count(), 4);
    QCOMPARE(dialog->target()->currentData().toString(), QStringLiteral("tech"));
    QCOMPARE(dialog->target()->itemText(3), QStringLiteral("未分类"));
    // One line per resource, not per pack, so r1 appears once. The second line of an item's text
    // is its present category.
    QCOMPARE(dialog->list()->count(), 2);
    QCOMPARE(dialog->list()->item(1)->text(), QStringLiteral("乙\n游戏科技区"));
    QVERIFY(!dialog->saveButton()->isEnabled());
    QCOMPARE(dialog->countLabel()->text(), QStringLiteral("已选择 0 项"));

    // Ticking keeps the order of ticking; "全选／取消" fills up, then clears.
    dialog->list()->item(1)->setCheckState(Qt::Checked);
    QCOMPARE(dialog->selection(), QStringList{"p3"});
    QTest::mouseClick(dialog->toggleAllButton(), Qt::LeftButton);
    // p3 was ticked first and stays first, though r1 stands above it in the list. Filling up adds
    // what is missing behind it.
    QCOMPARE(dialog->selection(), (QStringList{"p3", "r1"}));
    QCOMPARE(dialog->countLabel()->text(), QStringLiteral("已选择 2 项"));
    // With everything ticked, the same button clears the selection.
    QTest::mouseClick(dialog->toggleAllButton(), Qt::LeftButton);
    QVERIFY(dialog->selection().isEmpty());
    QCOMPARE(dialog->list()->item(0)->checkState(), Qt::Unchecked);
    QVERIFY(!dialog->saveButton()->isEnabled());

    // By mouse: a click on a row's text ticks it, and so does one on its box,
    // once each; a second click on the text unticks.
    QListWidget* rows = dialog->list();
    const QRect first = rows->visualItemRect(rows->item(0));
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, QPoint(first.center().x(), first.center().y()));
    QCOMPARE(dialog->selection(), QStringList{"r1"});
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, QPoint(first.center().x(), first.center().y()));
    QVERIFY(dialog->selection().isEmpty());
    // Where the box sits depends on the style, so the style is asked. initFrom() sets the option's
    // rectangle to the whole widget, so the item's rectangle must be assigned after it, and the
    // check indicator must be declared as a feature for the style to give it room.
    QStyleOptionViewItem option;
    option.initFrom(rows);
    option.rect = rows->visualItemRect(rows->item(1));
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    const QRect box = rows->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, rows);
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, box.center());
    // If the box's own toggle and the handling of row clicks both acted, they would cancel out and
    // the selection would be empty.
    QCOMPARE(dialog->selection(), QStringList{"p3"});

    // r1 is ticked after p3, hence the order p3, r1 in the body checked below. Index 1 of the
    // choices is the category sent as cg.
    dialog->list()->item(0)->setCheckState(Qt::Checked);
    dialog->target()->setCurrentIndex(1);
    const int loads = f.server.count("GET", "/admin/catalog");
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    // Checked without waiting: the dialog must be locked by the time the click returns, before any
    // answer can come.
    QVERIFY(dialog->saving());
    QCOMPARE(dialog->saveButton()->text(), QStringLiteral("正在保存…"));
    QVERIFY(!dialog->saveButton()->isEnabled());
    QVERIFY(!dialog->cancelButton()->isEnabled());
    QVERIFY(!dialog->target()->isEnabled());
    QTRY_VERIFY(!f.frame.openDialog<CategoryDialog>());
    QCOMPARE(f.requestsTo("/admin/resources/category").at(0).body, R"({"resource_ids":["p3","r1"],"category":"cg"})");
    // By the time the dialog has closed, the catalogue has already been asked for again, exactly
    // once.
    QCOMPARE(f.server.count("GET", "/admin/catalog"), loads + 1);
    QCOMPARE(f.frame.messages, QStringList{"资源分区已更新。"});
}

void ResourcesPageTest::categoryDialogFailureAndGoing()
{
    HomeFixture f;
    f.server.json("POST", "/admin/resources/category", 400, "bad");
    ResourcesPage* page = f.showHome();
    QTest::mouseClick(page->categoriesButton(), Qt::LeftButton);
    auto* dialog = f.dialog<CategoryDialog>(QStringLiteral("categoryDialog"));
    QTest::mouseClick(dialog->toggleAllButton(), Qt::LeftButton);
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    QTRY_COMPARE(f.frame.messages.size(), 1);
    QVERIFY(f.frame.messages[0].startsWith(QStringLiteral("设置分区失败：")));
    QVERIFY(dialog->isVisible());
    // A failure unlocks the dialog and keeps both ticks, so saving again needs no new selection.
    QVERIFY(!dialog->saving());
    QCOMPARE(dialog->selection().size(), 2);
    QVERIFY(dialog->saveButton()->isEnabled());

    FakeReply slow(200, R"({"ok":true})");
    slow.delayMs = 300;
    f.server.on("POST", "/admin/resources/category", slow);
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    QTRY_COMPARE(f.server.count("POST", "/admin/resources/category"), 2);
    // Dialog and frame both go while the second request is out. The wait comes after them, so the
    // answer arrives with neither left.
    delete dialog;
    f.frame.app.reset();
    QTest::qWait(450);
}

void ResourcesPageTest::homeLoaderAndTick()
{
    HomeFixture f;
    AdminPage* admin = f.showAdmin(800);
    f.settle();
    const int catalogLoads = f.server.count("GET", "/admin/catalog");
    const int deskLoads = f.server.count("GET", "/admin/tickets");
    // Going to another section and back makes the home be chosen anew, which is what runs its
    // loader.
    QTest::mouseClick(admin->chip(2), Qt::LeftButton);
    QTest::mouseClick(admin->chip(0), Qt::LeftButton);
    // Choosing the home loads the catalogue and the desk.
    QTRY_COMPARE(f.server.count("GET", "/admin/tickets"), deskLoads + 1);
    QCOMPARE(f.server.count("GET", "/admin/catalog"), catalogLoads + 1);
    // The content is fetched from the admin page again here instead of being kept from before the
    // switch.
    QTRY_COMPARE(static_cast<ResourcesPage*>(admin->content())->counter(3)->text(), QStringLiteral("3"));
    // The tick reloads the desk only.
    run(reloadShownAdminSection(f.frame.state()));
    // One more than after the choice above, while the catalogue's count stays where it was.
    QCOMPARE(f.server.count("GET", "/admin/tickets"), deskLoads + 2);
    QCOMPARE(f.server.count("GET", "/admin/catalog"), catalogLoads + 1);
    // Signing out of the console empties the desk.
    f.admin().setToken(std::nullopt);
    QVERIFY(!adminTickets(f.s()).loaded());
    QVERIFY(!adminTickets(f.s()).openCount());
}

// Chip widths come from summed character advances, not from shaping every
// text: the text must still fit its chip, whatever the script.
void ResourcesPageTest::chipTextsAreNeverCut_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("CJK") << QStringLiteral("一号 · 星陨遗迹（未上架） · 已置顶");
    // Pairs such as AV and VA are drawn closer together than their single advances add up to, so
    // here the sum exceeds the shaped width.
    QTest::newRow("kerned Latin") << QStringLiteral("Nova Archive · AVATAR WAVE Tyrfoll VAWAY.,T · 置顶");
    QTest::newRow("accents") << QStringLiteral("Café · ÀÉÎÕÜ ñandú façade · 置顶");
    QTest::newRow("fullwidth and kana") << QStringLiteral("ＡＢＣ（１２３） · カタカナ ひらがな · 置顶");
    // These characters take two UTF-16 units each, and the second carries a variation selector, so
    // units and visible characters don't match.
    QTest::newRow("emoji") << QStringLiteral("Steam · 🎮🕹️ 游戏 · 置顶");
    // The marks are separate code points drawn over the letter before them, so there are more code
    // points than visible letters.
    QTest::newRow("combining marks") << QStringLiteral("Cafe\u0301 · e\u0300\u0301\u0302 · 置顶");
    QTest::newRow("Arabic") << QStringLiteral("مصدر · لعبة جديدة · 置顶");
    QTest::newRow("Hangul") << QStringLiteral("소스 · 새로운 게임 · 置顶");
}

void ResourcesPageTest::chipTextsAreNeverCut()
{
    QFETCH(QString, text);
    // Built by hand, as the geometry needs no page, model or server.
    ResourceRowView row;
    row.key = QStringLiteral("k");
    row.entries.push_back({QStringLiteral("p"), text, QString(), false});
    row.pinAllText = QStringLiteral("全部置顶");
    row.publishAllText = QStringLiteral("全部下架");
    const QFont font = QApplication::font();
    // 4000 pixels is wide enough that the row's edge doesn't limit the chip, which leaves the
    // chip's width to its text.
    const ResourceRowGeometry g = resourceRowGeometry(row, QRect(0, 0, 4000, 0), font);
    const QRect room = chipTextRect(g.entries.at(0), true);
    // elidedText() gives the text back unchanged only if it fits, so equality shows that nothing
    // is cut.
    QCOMPARE(QFontMetrics(resourceChipFont(font)).elidedText(text, Qt::ElideRight, room.width()), text);
    // Nor much wider than its text (kerned Latin comes out widest).
    const int shaped = QFontMetrics(resourceChipFont(font)).horizontalAdvance(text);
    // The allowance is a tenth of the shaped width plus 8 pixels: a text 300 wide may get a room
    // of up to 338.
    QVERIFY2(room.width() <= shaped + shaped / 10 + 8, qPrintable(QStringLiteral("%1 for %2").arg(room.width()).arg(shaped)));
}

// Supplies main() with an application object. The test class is declared in this source file, so
// its generated moc code has to be included at the end.
QTEST_MAIN(ResourcesPageTest)
#include "resources_page_test.moc"
