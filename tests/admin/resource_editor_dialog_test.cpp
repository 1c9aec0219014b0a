// The resource editor on screen: opening and its failures, saving with its
// busy state and a save that outlives the dialog, the link dialog and the
// file rows with re-checks, and the pictures with drops, gallery rows and
// previews decoded off the UI thread.
#include "admin/editor/image_preview.h"
#include "admin/editor/linked_file_list.h"
#include "admin/editor/netdisk_link_dialog.h"
#include "admin/editor/platform_block.h"
#include "admin/editor/product_image_drop_button.h"
#include "admin/editor/resource_editor_dialog.h"
#include "admin_frame_fixture.h"

#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QtTest>

using namespace kestrel;
using namespace kestrel::test;

namespace {

// One pack, r1, sits on source s1, and s2 carries none. The pack's game is 甲 here while the
// resource answer below names it 统一名, so a test can tell which of the two replies filled a field.
const char* kCatalog = R"({"packs":[
  {"id":"r1","source":"s1","source_name":"一号","game":"甲","title":"版本","resource_id":"r1","price":9}],
 "sources":[{"id":"s1","name":"一号"},{"id":"s2","name":"二号"}]})";

// The full resource behind the edit and copy tests. Its revision 3 has to come back in a save, and
// its single file of 10 bytes is the one that the re-check test has confirmed.
const char* kAnswer = R"({"resource_id":"r1","revision":3,
  "common":{"category":"tech","description":"","video_url":"","name":"统一名","title":"版本","size":"1 GB",
            "price":9,"image_urls":["https:\/\/cdn.example/a.png"],"card_redeem":true,"icon_url":null,"cover_url":null},
  "platforms":[{"id":"r1","source":"s1","game":"甲","published":true,"pinned":false,"overrides":{}}],
  "files":[{"object_key":"feijipan:WyJBYmNkMSIsImMwZGUiLDdd","file_name":"a.7z.001","bytes":10}]})";

// Builds one linked file as the inspect route answers it. The two zeros are fixed, so n is meant
// to be a single digit: volume(1) is Aurora.7z.001. The size 5368709120 is 5 × 1024³, which the
// rows show as 5.00 GB.
std::string volume(int n)
{
    return R"({"object_key":"feijipan:k)" + std::to_string(n) + R"(","file_name":"Aurora.7z.00)" + std::to_string(n) +
           R"(","bytes":5368709120})";
}

// The fixture most tests here build afresh: a fake server with a catalog, a resource and an
// accepting save, plus a temporary folder for pictures. A test registers a route again to replace
// its default reply.
struct Editor : AdminFrameFixture {
    QTemporaryDir dir;

    Editor() : AdminFrameFixture(true)
    {
        // The replies have to be in place before the catalog is loaded below, and open() with a
        // pack needs that loaded catalog because it takes the first pack from it.
        server.json("GET", "/admin/catalog", 200, kCatalog);
        server.json("GET", "/admin/resource", 200, kAnswer);
        server.json("POST", "/admin/resource/save", 200, R"({"ok":true})");
        run(s().catalog.loadCloudCatalog());
        showAdmin();
    }

    // Opens the editor through the controller and waits for the dialog to appear. With a pack it
    // edits that pack, or copies it when copy is set; without one it starts a new resource.
    ResourceEditorDialog* open(bool withPack, bool copy = false)
    {
        frame.controller().openResourceEditor(withPack ? s().catalog.packs().front() : nullptr, copy);
        ResourceEditorDialog* dialog = nullptr;
        // QTRY_VERIFY leaves its function with a bare return on failure, which a function
        // returning a pointer cannot have, so it runs inside a void lambda. On a timeout the
        // failure is recorded and open() returns null.
        [&] { QTRY_VERIFY((dialog = frame.openDialog<ResourceEditorDialog>())); }();
        return dialog;
    }

    // Writes a real, decodable picture and returns its full path. Files of different names get the
    // same pixels, so tests tell them apart by path only.
    QString png(const QString& name, int side = 40)
    {
        QImage image(side, side, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = dir.filePath(name);
        image.save(path, "PNG");
        return path;
    }
};

// As typed: the edit signals a user's change (keyClicks takes Latin-1 only).
void type(QLineEdit* edit, const QString& text)
{
    // With everything selected, insert replaces the old text instead of adding to it; a new
    // resource's price field, for one, already holds 29.00.
    edit->selectAll();
    edit->insert(text);
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name. A failed QVERIFY or QCOMPARE returns from the slot at once, so later
// lines can rely on the checks before them.
class ResourceEditorDialogTest : public QObject {
    Q_OBJECT
private slots:
    // A copy has its own title but shares the button text with a new resource, since both create
    // something; only an edit offers to save changes.
    void opensNewEditedAndCopied_data()
    {
        QTest::addColumn<bool>("withPack");
        QTest::addColumn<bool>("copy");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("button");
        QTest::newRow("new") << false << false << "新建资源包"
                             << "创建并上架";
        QTest::newRow("edit") << true << false << "编辑资源与平台"
                              << "保存修改";
        QTest::newRow("copy") << true << true << "复制资源"
                              << "创建并上架";
    }
    void opensNewEditedAndCopied()
    {
        QFETCH(bool, withPack);
        QFETCH(bool, copy);
        QFETCH(QString, title);
        QFETCH(QString, button);
        Editor f;
        ResourceEditorDialog* dialog = f.open(withPack, copy);
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), title);
        QCOMPARE(dialog->saveButton()->text(), button);
        // A new resource needs nothing from the server, while edit and copy each fetch the
        // resource exactly once. The check also guards the [0] index below.
        QCOMPARE(f.requestsTo("/admin/resource").size(), size_t(withPack ? 1 : 0));
        if (withPack) {
            QCOMPARE(f.requestsTo("/admin/resource")[0].target, std::string("/admin/resource?resource_id=r1"));
            // 统一名 occurs only in the resource answer, so this shows that the field was filled from
            // there and not from the catalog's 甲.
            QCOMPARE(dialog->nameField()->text(), QStringLiteral("统一名"));
            QCOMPARE(dialog->categoryBox()->currentData().toString(), QStringLiteral("tech"));
            QCOMPARE(dialog->fileList()->fileModel()->rowCount(), 1);
            // The loaded file is listed in both cases, but the notice shows for an edit and stays
            // hidden for a copy. isVisibleTo asks whether the widget would show if the dialog did,
            // so it does not depend on the dialog being on screen.
            QCOMPARE(dialog->fileNotice()->isVisibleTo(dialog), !copy);
        } else {
            QCOMPARE(dialog->priceField()->text(), QStringLiteral("29.00"));
        }
        // The row's tag goes into the name, so the three runs leave separate pictures, such as
        // resource_editor_copy.
        shoot(dialog, QStringLiteral("resource_editor_") + QTest::currentDataTag());
        dialog->reject();
    }

    void openingFailures()
    {
        Editor f;
        // The status is 200 but the body holds just an empty common block, so the failure has to
        // come from reading the answer and not from the HTTP status.
        f.server.json("GET", "/admin/resource", 200, R"({"common":{}})");
        f.frame.controller().openResourceEditor(f.s().catalog.packs().front(), false);
        // Messages pile up in the frame over a whole test. Waiting for the count first makes the
        // index below valid and also shows that no extra message came.
        QTRY_COMPARE(f.frame.messages.size(), 1);
        QVERIFY(f.frame.messages[0].startsWith(QStringLiteral("读取资源失败：")));
        QVERIFY(!f.frame.openDialog<ResourceEditorDialog>());

        // With no sources there is no platform to put a new resource on. The catalog must be
        // loaded again, because the fixture's constructor has already read the one with two
        // sources.
        f.server.json("GET", "/admin/catalog", 200, R"({"packs":[],"sources":[]})");
        run(f.s().catalog.loadCloudCatalog());
        f.frame.controller().openResourceEditor(nullptr, false);
        QTRY_COMPARE(f.frame.messages.size(), 2);
        QCOMPARE(f.frame.messages[1], QStringLiteral("请先在平台管理中添加一个平台。"));
        QVERIFY(!f.frame.openDialog<ResourceEditorDialog>());
    }

    void signingOutClosesTheEditor()
    {
        Editor f;
        ResourceEditorDialog* dialog = f.open(true);
        // QPointer turns null when its object is destroyed, so this test proves that the dialog is
        // deleted after the token changes, not merely hidden. The raw pointer must not be used
        // after that.
        QPointer<ResourceEditorDialog> guard(dialog);
        f.admin().setToken(QStringLiteral("adm-other"));
        QTRY_VERIFY(!guard);
    }

    void platformBlocks()
    {
        Editor f;
        ResourceEditorDialog* dialog = f.open(false);
        QCOMPARE(dialog->platformBlocks().size(), 1);
        // The last entry cannot go.
        QTest::mouseClick(dialog->platformBlocks()[0]->removeButton(), Qt::LeftButton);
        // A new resource starts with one platform block, and clicking its remove button leaves the
        // count at 1.
        QCOMPARE(dialog->platformBlocks().size(), 1);
        QTest::mouseClick(dialog->addPlatformButton(), Qt::LeftButton);
        QCOMPARE(dialog->platformBlocks().size(), 2);
        PlatformBlock* second = dialog->platformBlocks()[1];
        QTest::mouseClick(second->overridesButton(), Qt::LeftButton);
        QCOMPARE(second->overridesButton()->text(), QStringLiteral("恢复全部公共设置"));
        QVERIFY(second->overrideFields()->isVisibleTo(second));
        // The value is typed while the override fields are open, then the fields are closed again.
        // The model must still hold 单独 afterwards: closing hides the fields but does not clear
        // what was typed.
        type(second->titleOverrideField(), QStringLiteral("单独"));
        QTest::mouseClick(second->overridesButton(), Qt::LeftButton);
        QVERIFY(!second->overrideFields()->isVisibleTo(second));
        QCOMPARE(dialog->editor()->platforms[1].titleOverride, QStringLiteral("单独"));
        // Removing the first block moves the second to index 0. The title 单独 was typed only in the
        // second, so finding it at platforms[0] shows that the right entry went and that the
        // blocks and the model stayed in step.
        QTest::mouseClick(dialog->platformBlocks()[0]->removeButton(), Qt::LeftButton);
        QTRY_COMPARE(dialog->platformBlocks().size(), 1);
        QCOMPARE(dialog->editor()->platforms[0].titleOverride, QStringLiteral("单独"));
        dialog->reject();
    }

    void savingAndItsMessages()
    {
        Editor f;
        ResourceEditorDialog* dialog = f.open(false);
        type(dialog->nameField(), QStringLiteral("名"));
        type(dialog->titleField(), QStringLiteral("说明"));
        // Many number parsers accept "nan" as a floating-point value, so a price check that only
        // asks whether the text parses would let it through.
        type(dialog->priceField(), QStringLiteral("nan"));
        QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        // value(0) gives an empty string when there is no message, so the comparison fails cleanly
        // where [0] would be out of range.
        QCOMPARE(f.frame.messages.value(0), QStringLiteral("请填写游戏名、资源包名和有效价格。"));
        QCOMPARE(f.server.count("POST", "/admin/resource/save"), 0);

        // A comma is taken as the decimal separator: "9,99" passes the price check here and
        // reaches the server as 9.99 further down. The save now stops at the next rule, the game
        // name missing from the platform.
        type(dialog->priceField(), QStringLiteral("9,99"));
        QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        QTRY_COMPARE(f.frame.messages.size(), 2);
        QCOMPARE(f.frame.messages[1], QStringLiteral("资源保存失败：请填写每个平台对应的游戏名称。"));
        QVERIFY(dialog->saveButton()->isEnabled());

        type(dialog->platformBlocks()[0]->gameField(), QStringLiteral("甲"));
        f.server.on("POST", "/admin/resource/save",
                    FakeReply{409, R"({"error":"资源编号已被占用，请关闭后重新打开再创建。"})"});
        QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        // These checks follow the click directly, without waiting, so the busy state has to be set
        // within the click itself, before the server's answer can be handled.
        QCOMPARE(dialog->saveButton()->text(), QStringLiteral("正在保存，请稍候…"));
        QVERIFY(!dialog->saveButton()->isEnabled());
        QVERIFY(!dialog->categoryBox()->isEnabled());
        QTRY_COMPARE(f.frame.messages.size(), 3);
        QVERIFY(f.frame.messages[2].startsWith(QStringLiteral("资源保存失败：")));
        QVERIFY(f.frame.messages[2].contains(QStringLiteral("资源编号已被占用")));
        // After a refused save the button gets its old text back and the typed name is still
        // there, so the user can correct the entry and try again.
        QCOMPARE(dialog->saveButton()->text(), QStringLiteral("创建并上架"));
        QCOMPARE(dialog->nameField()->text(), QStringLiteral("名"));

        // The retry is the same create: one id per dialog.
        f.server.json("POST", "/admin/resource/save", 200, R"({"ok":true})");
        QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        QTRY_VERIFY(!f.frame.openDialog<ResourceEditorDialog>());
        const auto saves = f.requestsTo("/admin/resource/save");
        // Four clicks on save but only two requests: the bad price and the missing game were
        // refused before anything was sent.
        QCOMPARE(saves.size(), size_t(2));
        const Json first = Json::parse(saves[0].body);
        const Json second = Json::parse(saves[1].body);
        // If the retry made a fresh id, a first attempt that had in fact reached the server would
        // leave a second resource behind.
        QCOMPARE(first["resource_id"], second["resource_id"]);
        // Comparing the dumped text shows that the price is written as exactly 9.99, with no
        // floating-point tail.
        QCOMPARE(second["common"]["price"].dump(), std::string("9.99"));
        QCOMPARE(second["platforms"][0]["id"], second["resource_id"]);
        // Still the three earlier failures: a successful save closes the dialog without a message.
        QCOMPARE(f.frame.messages.size(), 3);
    }

    void saveOutlivesTheDialog_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("cancelled") << false;
        QTest::newRow("destroyed") << true;
    }
    // A save that has started must finish and refresh the catalog even when its dialog is
    // cancelled or deleted in the meantime.
    void saveOutlivesTheDialog()
    {
        QFETCH(bool, destroy);
        Editor f;
        FakeReply slow{200, R"({"ok":true})"};
        // The delay keeps the reply outstanding while the dialog goes away; an immediate answer
        // could arrive first and the case would not be tested.
        slow.delayMs = 400;
        f.server.on("POST", "/admin/resource/save", slow);
        ResourceEditorDialog* dialog = f.open(true);
        // Counted after opening, so the load made by the fixture is left out and only a reload
        // caused by the save can raise the number by one.
        const int loads = f.server.count("GET", "/admin/catalog");
        QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        QVERIFY(!dialog->saveButton()->isEnabled());
        // Cancel stays usable during a save, unlike in the link dialog, where it is disabled while
        // links are checked.
        QVERIFY(dialog->cancelButton()->isEnabled());
        if (destroy)
            delete dialog;
        else
            QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        QTRY_COMPARE(f.server.count("GET", "/admin/catalog"), loads + 1);
        const Json body = Json::parse(f.requestsTo("/admin/resource/save").at(0).body);
        // The revision from the loaded answer goes back with the save. The file list was not
        // touched, so the body leaves out the files key altogether.
        QCOMPARE(body["revision"], Json(3));
        QVERIFY(!body.contains("files"));
        // Gives a late message time to turn up; without the pause the empty list would prove
        // little.
        QTest::qWait(50);
        QVERIFY(f.frame.messages.isEmpty());
    }

    void linkingFiles()
    {
        Editor f;
        f.server.on("POST", "/admin/feijipan/inspect", [](const RecordedRequest& r) {
            const Json body = Json::parse(r.body);
            const std::string url = body["url"];
            // The last character of the link picks the volume: for Aurora1, '1' - '0' is 1, which
            // gives Aurora.7z.001.
            FakeReply reply{200, volume(url.back() - '0')};
            // Long enough for the checks on the busy dialog to run while the first link is still
            // being inspected.
            reply.delayMs = 150;
            return reply;
        });
        ResourceEditorDialog* dialog = f.open(false);
        QTest::mouseClick(dialog->linkButton(), Qt::LeftButton);
        NetdiskLinkDialog* links = nullptr;
        QTRY_VERIFY((links = f.frame.openDialog<NetdiskLinkDialog>()));
        // The link field is still empty, so this click must end in the error text and not in a
        // check.
        QTest::mouseClick(links->checkButton(), Qt::LeftButton);
        QCOMPARE(links->errorLabel()->text(), QStringLiteral("请粘贴有效的小飞机网盘分享链接。"));
        links->linkField()->setPlainText(QStringLiteral("https://share.feijipan.local/s/Aurora2?code=x\n"
                                                        "https://share.feijipan.local/s/Aurora1"));
        // The spaces around the code are deliberate: the request for the second link must carry
        // the trimmed "c0de".
        links->codeField()->setText(QStringLiteral(" c0de "));
        QTest::mouseClick(links->checkButton(), Qt::LeftButton);
        QVERIFY(links->checking());
        QCOMPARE(links->progressLabel()->text(), QStringLiteral("正在检测 1 / 2"));
        QCOMPARE(links->checkButton()->text(), QStringLiteral("正在验证文件与续传…"));
        QVERIFY(!links->cancelButton()->isEnabled());
        shoot(links, QStringLiteral("link_dialog_checking"));
        QTRY_VERIFY(!f.frame.openDialog<NetdiskLinkDialog>());
        const auto sent = f.requestsTo("/admin/feijipan/inspect");
        // Links are inspected in the order they were entered. The first has a code in its own
        // address, and the typed code is not sent with it; the second has none and gets the typed
        // one.
        QCOMPARE(Json::parse(sent[0].body)["code"], Json(""));
        QCOMPARE(Json::parse(sent[1].body)["code"], Json("c0de"));
        QTRY_COMPARE(dialog->editor()->files.size(), size_t(2));
        // Volume .001 came from the link entered second yet stands first, so the files are not
        // kept in the order of the links.
        QCOMPARE(dialog->editor()->files[0]["file_name"], Json("Aurora.7z.001"));
        // Both fields were empty and are filled from the files: the name is Aurora.7z.001 without
        // its volume and archive endings, and the size is two volumes of 5 GB, 10.00 GB in all.
        QCOMPARE(dialog->nameField()->text(), QStringLiteral("Aurora"));
        QCOMPARE(dialog->sizeField()->text(), QStringLiteral("10.00 GB"));
        QVERIFY(dialog->editor()->filesChanged);
        QCOMPARE(dialog->fileList()->fileModel()->rowCount(), 2);
        QCOMPARE(dialog->fileList()->fileModel()->row(1)->subtitle, QStringLiteral("小飞机网盘 · 5.00 GB"));
        QVERIFY(!dialog->fileNotice()->isVisibleTo(dialog));

        // A typed size is the administrator's from then on.
        type(dialog->sizeField(), QStringLiteral("11 GB"));
        // One volume of 5 GB is left, so a size worked out again would no longer match; the typed
        // 11 GB has to stay.
        dialog->removeFile(1);
        QCOMPARE(dialog->sizeField()->text(), QStringLiteral("11 GB"));
        shoot(dialog, QStringLiteral("resource_editor_files"));
        shoot(dialog->fileList()->parentWidget(), QStringLiteral("resource_editor_files_column"));
        dialog->reject();
    }

    // Links are added all together or not at all: the first one is inspected successfully here,
    // but the second fails and the editor receives neither file.
    void aFailedLinkDropsTheBatch()
    {
        Editor f;
        f.server.on("POST", "/admin/feijipan/inspect", [](const RecordedRequest& r) {
            const bool second = Json::parse(r.body)["url"].get<std::string>().back() == '2';
            return second ? FakeReply{400, R"({"error":"提取码错误：请核对分享链接的提取码。"})"}
                          : FakeReply{200, volume(1)};
        });
        ResourceEditorDialog* dialog = f.open(false);
        QTest::mouseClick(dialog->linkButton(), Qt::LeftButton);
        NetdiskLinkDialog* links = nullptr;
        QTRY_VERIFY((links = f.frame.openDialog<NetdiskLinkDialog>()));
        // The links are separated by a space here and by a line break in the test above; both
        // forms must be split into two.
        links->linkField()->setPlainText(
            QStringLiteral("https://share.feijipan.local/s/Aurora1 https://share.feijipan.local/s/Aurora2"));
        QTest::mouseClick(links->checkButton(), Qt::LeftButton);
        QTRY_VERIFY(!links->checking());
        // The message counts links from 1, so the failing second entry is called 第 2 个. The field
        // is enabled again for a correction.
        QVERIFY(links->errorLabel()->text().startsWith(QStringLiteral("第 2 个链接检测失败：")));
        QVERIFY(links->linkField()->isEnabled());
        QTest::mouseClick(links->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(!f.frame.openDialog<NetdiskLinkDialog>());
        QVERIFY(dialog->editor()->files.empty());
        QVERIFY(!dialog->editor()->filesChanged);
        dialog->reject();
    }

    // Deleting the editor during a link check must take the link dialog with it, and the answer
    // arriving later must not touch either of them.
    void editorDestroyedDuringALinkCheck()
    {
        Editor f;
        FakeReply slow{200, volume(1)};
        slow.delayMs = 300;
        f.server.on("POST", "/admin/feijipan/inspect", slow);
        ResourceEditorDialog* dialog = f.open(false);
        QTest::mouseClick(dialog->linkButton(), Qt::LeftButton);
        NetdiskLinkDialog* links = nullptr;
        QTRY_VERIFY((links = f.frame.openDialog<NetdiskLinkDialog>()));
        links->linkField()->setPlainText(QStringLiteral("https://share.feijipan.local/s/Aurora1"));
        QTest::mouseClick(links->checkButton(), Qt::LeftButton);
        delete dialog;
        QTRY_COMPARE(f.server.count("POST", "/admin/feijipan/inspect"), 1);
        // The wait is longer than the reply's 300 ms delay, so the answer arrives within the test,
        // when the editor is already gone.
        QTest::qWait(400);
        QVERIFY(!f.frame.openDialog<NetdiskLinkDialog>());
    }

    void recheckingAFile()
    {
        Editor f;
        // Key, name and size equal those of the loaded file, which is what lets the row report
        // that name and size were verified.
        FakeReply same{200, R"({"object_key":"feijipan:WyJBYmNkMSIsImMwZGUiLDdd","file_name":"a.7z.001","bytes":10})"};
        same.delayMs = 200;
        f.server.on("POST", "/admin/feijipan/inspect", same);
        ResourceEditorDialog* dialog = f.open(true);
        LinkedFileList* list = dialog->fileList();
        const auto subtitle = [list] { return list->fileModel()->row(0)->subtitle; };
        // Takes one of the delegate's static rectangle functions and clicks the middle of that
        // area in the first row. The buttons are painted by the delegate and are no widgets, so
        // the click goes to the viewport. The row's rectangle is fetched anew on every click
        // because the subtitle can gain a second line.
        const auto click = [list](QRect (*button)(const QRect&)) {
            const QRect row = list->visualRect(list->fileModel()->index(0, 0));
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, button(row).center());
        };
        click(&LinkedFileDelegate::recheckRect);
        QTRY_VERIFY(subtitle().endsWith(QStringLiteral("\n正在检测分享链接…")));
        QVERIFY(!dialog->saveButton()->isEnabled());
        QVERIFY(!list->fileModel()->row(0)->enabled);
        // Neither a second check nor removal while it runs.
        click(&LinkedFileDelegate::removeRect);
        // A removal may be carried out only once events are processed, so they get a moment before
        // the file is counted.
        QTest::qWait(20);
        QCOMPARE(dialog->editor()->files.size(), size_t(1));
        QTRY_VERIFY(dialog->saveButton()->isEnabled());
        QCOMPARE(subtitle(), QStringLiteral("小飞机网盘 · 10 B\n分享可用 · 已核对文件名称和大小"));
        QCOMPARE(f.server.count("POST", "/admin/feijipan/inspect"), 1);

        // Destroyed while checking: the answer lands on nothing.
        click(&LinkedFileDelegate::recheckRect);
        // A disabled save button shows that the second check is under way, so the delete below
        // happens in the middle of it. The final wait outlasts the 200 ms reply.
        QTRY_VERIFY(!dialog->saveButton()->isEnabled());
        delete dialog;
        QTRY_COMPARE(f.server.count("POST", "/admin/feijipan/inspect"), 2);
        QTest::qWait(300);
    }

    void removingAnOldSourceFile()
    {
        Editor f;
        // This key starts with cos: where the other files have feijipan:, and the row is labelled
        // as an old source to be replaced.
        f.server.json(
            "GET", "/admin/resource", 200,
            R"({"revision":1,"common":{"size":"7 GB"},"files":[{"object_key":"cos:old/a.7z","file_name":"a.7z","bytes":10}]})");
        ResourceEditorDialog* dialog = f.open(true);
        LinkedFileList* list = dialog->fileList();
        QCOMPARE(list->fileModel()->row(0)->subtitle, QStringLiteral("旧来源（请替换为网盘） · 10 B"));
        const QRect row = list->visualRect(list->fileModel()->index(0, 0));
        // No re-check for an old source.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, LinkedFileDelegate::recheckRect(row).center());
        QTest::qWait(20);
        QCOMPARE(f.server.count("POST", "/admin/feijipan/inspect"), 0);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, LinkedFileDelegate::removeRect(row).center());
        QTRY_COMPARE(list->fileModel()->rowCount(), 0);
        QVERIFY(dialog->editor()->filesChanged);
        QCOMPARE(dialog->fileNotice()->text(), QStringLiteral("当前商品尚未关联云端资源文件。"));
        // The size came with the resource and was not worked out from the files, so removing the
        // last file leaves it at 7 GB.
        QCOMPARE(dialog->sizeField()->text(), QStringLiteral("7 GB"));
        dialog->reject();
    }

    void droppingAndPickingPictures()
    {
        Editor f;
        ResourceEditorDialog* dialog = f.open(false);
        const QString a = f.png(QStringLiteral("a.png"));
        // Two entries are refused even though they name the same file: the number of items counts,
        // not the number of different pictures.
        dialog->chooseImage(QStringLiteral("both"), QStringList{a, a});
        QCOMPARE(dialog->imageMessageLabel()->text(), QStringLiteral("一次只能拖入一张图片，请重新选择。"));
        // An empty string stands for an item without a usable local path; the drop button hands
        // over exactly that for a web address.
        dialog->chooseImage(QStringLiteral("both"), QStringList{QString()});
        QTRY_COMPARE(dialog->imageMessageLabel()->text(), QStringLiteral("部分图片无法读取，请重新选择。"));
        dialog->chooseImage(QStringLiteral("both"), QStringList{a});
        QTRY_VERIFY(dialog->editor()->iconPath.has_value());
        // "both" sets the icon and the cover to one and the same path. It lies under covers and
        // not where the picture was picked, so the editor works with a stored file of its own.
        QCOMPARE(dialog->editor()->iconPath, dialog->editor()->coverPath);
        QVERIFY(dialog->editor()->coverPath->contains(QStringLiteral("/covers/cover-")));
        QVERIFY(!dialog->imageMessageLabel()->isVisibleTo(dialog));
        // Decoding runs off the UI thread, so the path is set before the preview is ready and each
        // preview needs a wait of its own.
        QTRY_VERIFY(dialog->coverPreview()->decoded());
        QTRY_VERIFY(dialog->iconPreview()->decoded());

        // A signature alone is no picture: the preview says so.
        const QString fake = f.dir.filePath(QStringLiteral("fake.png"));
        // The eight bytes are a genuine PNG signature and the rest is filler, so a check of the
        // first bytes passes and only the decoding can find out.
        writeFile(fake, QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(64, 'x'));
        dialog->chooseImage(QStringLiteral("icon"), QStringList{fake});
        QTRY_COMPARE(dialog->imageMessageLabel()->text(), QStringLiteral("文件内容与图片格式不符，请选择有效的图片。"));

        // Gallery: at most 20 in all, all or nothing.
        for (int i = 0; i < 18; ++i)
            dialog->editor()->gallery.push_back({QStringLiteral("https://cdn.example/%1.png").arg(i), false});
        // The entries above were put straight into the model, so the dialog has to be told to
        // rebuild its rows.
        dialog->refresh();
        // 18 pictures plus 3 would make 21, so all three are refused and the count stays at 18.
        // The next pick of two reaches exactly 20, which is allowed.
        f.env.platform().imagePicks.push_back({a, a, a});
        dialog->chooseGalleryImages();
        QTRY_COMPARE(dialog->imageMessageLabel()->text(), QStringLiteral("商品图片最多 20 张。"));
        QCOMPARE(dialog->editor()->gallery.size(), size_t(18));
        const QString b = f.png(QStringLiteral("b.png"));
        f.env.platform().imagePicks.push_back({a, b});
        dialog->chooseGalleryImages();
        QTRY_COMPARE(dialog->editor()->gallery.size(), size_t(20));
        // The entries added by hand are addresses with picked set to false; those coming from the
        // file picker are marked true.
        QVERIFY(dialog->editor()->gallery.back().picked);
        QCOMPARE(dialog->galleryButton()->text(), QStringLiteral("上传多张商品图（20/20）"));
        QVERIFY(!dialog->imageMessageLabel()->isVisibleTo(dialog));

        const auto rows = dialog->galleryRows()->findChildren<QWidget*>(QStringLiteral("galleryRow"));
        QCOMPARE(rows.size(), 20);
        // Finds a row's button by its accessible name and gives null if there is none. The cast on
        // null is needed because every return in a lambda without a declared type must have the
        // same type.
        const auto buttonOf = [](QWidget* row, const char* name) {
            for (auto* b : row->findChildren<QPushButton*>())
                if (b->accessibleName() == QString::fromUtf8(name))
                    return b;
            return static_cast<QPushButton*>(nullptr);
        };
        QVERIFY(!buttonOf(rows.first(), "上移")->isEnabled());
        QVERIFY(buttonOf(rows.first(), "下移")->isEnabled());
        QVERIFY(!buttonOf(rows.last(), "下移")->isEnabled());
        // b is the last of the 20 at index 19. Moving it up swaps it with the a picked before it,
        // so it must be found at index 18.
        QTest::mouseClick(buttonOf(rows.last(), "上移"), Qt::LeftButton);
        QCOMPARE(dialog->editor()->gallery[18].text, b);
        shoot(dialog->fileList()->parentWidget(), QStringLiteral("resource_editor_pictures_column"));
        dialog->reject();
    }

    void dropButtonHighlightsOnlyWhenEnabled()
    {
        QWidget host;
        auto* button = new ProductImageDropButton(QIcon(), QStringLiteral("上传商品图标"), &host);
        QStringList got;
        QObject::connect(button, &ProductImageDropButton::dropped, [&](const QStringList& p) { got = p; });
        QMimeData data;
        // One local file and one web address, to see how each of them is handed on.
        data.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.png")), QUrl(QStringLiteral("https://x/b.png"))});
        // The events are built by hand and sent directly, so no real drag is needed. Enter has to
        // come before drop, as it is what sets the dragging state that the drop clears.
        QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(button, &enter);
        QVERIFY(button->dragging());
        QVERIFY(button->property("dragging").toBool());
        QDropEvent drop(QPointF(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(button, &drop);
        // The web address keeps its place as an empty string and is not dropped from the list, so
        // the receiver still sees two items.
        QCOMPARE(got, (QStringList{QStringLiteral("/tmp/a.png"), QString()}));
        QVERIFY(!button->dragging());

        got.clear();
        // A disabled button must neither show the highlight nor pass on the files. The list is
        // cleared first so that the earlier drop cannot hide a missing or a wrong signal.
        button->setEnabled(false);
        QDragEnterEvent again(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(button, &again);
        QVERIFY(!button->property("dragging").toBool());
        QDropEvent ignored(QPointF(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(button, &ignored);
        QVERIFY(got.isEmpty());
    }
};

// Supplies main with a QApplication, which the widgets need. The moc file is included after it
// because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(ResourceEditorDialogTest)
#include "resource_editor_dialog_test.moc"
