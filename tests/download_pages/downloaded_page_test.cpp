// The downloaded-resources page: one row per history record whatever its
// state, opening a record's folder, and deleting it after a confirmation.
#include "pages_fixture.h"
#include "model/downloaded_item.h"
#include "widgets/elided_text.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {
// Follows history records from the model to the rows on the page and back to the disk. Each test
// replaces the history while the page is shown and waits for the rows to follow; clicks on a row
// then open its folder or ask for confirmation before deleting. The records come with real files,
// so that a deletion, or its absence, can be checked in the file system as well as in the history.
std::shared_ptr<DownloadedItem> record(const QString& root, const QString& id, const QString& state)
{
    auto item = std::make_shared<DownloadedItem>();
    item->pack = RoadFixture::pack(id);
    item->pack.game = QStringLiteral("游戏 ") + id;
    item->exportPath = root + "/Desktop/KestrelStation/已解压资源/" + id;
    item->cachePath = root + "/Desktop/KestrelStation/.quill_cache/" + id;
    item->extractionState = state;
    writeFile(item->exportPath + "/readme.txt", "x");
    writeFile(item->cachePath + "/" + id + ".7z.001", "v");
    return item;
}

QString rowText(QWidget* row, const QString& name)
{
    auto* text = row->findChild<ElidedText*>(name);
    // A missing text gives an empty string, so the comparison fails with a readable message and no
    // null pointer is followed.
    return text ? text->text() : QString();
}
}  // namespace

class DownloadedPageTest : public QObject {
    Q_OBJECT
private slots:
    void rowsOpenAndDelete()
    {
        PagesFixture f;
        // The page is shown before any record exists, so the empty state is checked first.
        auto* page = f.show<DownloadedPage>(PageId::Downloaded);
        QVERIFY(page);
        QVERIFY(page->emptyState()->isVisible());
        QStringList texts;
        for (QLabel* l : page->emptyState()->findChildren<QLabel*>())
            texts << l->text();
        QVERIFY(texts.contains(QStringLiteral("还没有已下载资源")));
        QVERIFY(texts.contains(QStringLiteral("下载完成后会显示在这里。")));
        QCOMPARE(labelText(page, "pageTitle"), QStringLiteral("已下载资源"));

        const QString root = f.env.root();
        auto a = record(root, "a", "complete");
        auto b = record(root, "b", "failed");
        f.history().replace({a, b});
        QTRY_COMPARE(page->rows().size(), 2);
        QVERIFY(!page->emptyState()->isVisible());
        // The row pointers are kept, because a later step compares them to see whether the page
        // built its rows anew.
        QWidget* rowA = page->rows()[0];
        QWidget* rowB = page->rows()[1];
        QCOMPARE(rowText(rowA, "heading"), QStringLiteral("游戏 a · 完整资源档案"));
        QCOMPARE(rowText(rowA, "exportPath"), a->exportPath);
        // Failed records are listed too, and open their folder when it exists.
        QCOMPARE(rowText(rowB, "exportPath"), b->exportPath);
        click(buttonNamed(rowB, "打开"));
        QTRY_COMPARE(f.platform.openedFolders, QStringList{b->exportPath});

        // Cancel keeps it.
        click(buttonNamed(rowA, "删除"));
        QDialog* confirm = nullptr;
        QTRY_VERIFY((confirm = f.openDialog(QStringLiteral("confirmDeleteDownload"))));
        QCOMPARE(labelText(confirm, "dialogTitle"), QStringLiteral("删除本地资源？"));
        QCOMPARE(labelText(confirm, "dialogText"), QStringLiteral("将删除已解压资源及下载缓存：\n") + a->exportPath);
        click(buttonNamed(confirm, "取消"));
        QTRY_VERIFY(!f.openDialog(QStringLiteral("confirmDeleteDownload")));
        // Cancelling leaves both the record and its folder in place.
        QCOMPARE(f.history().downloadedItems().size(), size_t(2));
        QVERIFY(QDir(a->exportPath).exists());

        // A change that leaves the list as it was keeps the rows.
        f.history().replace(f.history().downloadedItems());
        // A rebuild could come late, so it is given time before the pointers are compared.
        QTest::qWait(50);
        // Compares the widget itself, not its text: rows built anew would show the same words but
        // fail here.
        QCOMPARE(page->rows()[0], rowA);

        click(buttonNamed(rowA, "删除"));
        QTRY_VERIFY((confirm = f.openDialog(QStringLiteral("confirmDeleteDownload"))));
        click(buttonNamed(confirm, "确认删除"));
        QTRY_VERIFY(!f.openDialog(QStringLiteral("confirmDeleteDownload")));
        // The page drops the row by following the history; nothing in the test refreshes it.
        QTRY_COMPARE(page->rows().size(), 1);
        QVERIFY(!QDir(a->exportPath).exists());
        QVERIFY(!QDir(a->cachePath).exists());
        // Deleting one record must not touch the folder of the other.
        QVERIFY(QDir(b->exportPath).exists());
        // The remaining record has moved up from the second place to the first.
        QCOMPARE(rowText(page->rows()[0], "heading"), QStringLiteral("游戏 b · 完整资源档案"));
        // The saved history no longer has it.
        QVERIFY(!readAll(DownloadHistory::downloadHistoryFile()).contains("已解压资源/a\""));
    }

    // The history is loaded anew with other records: each row shows its own.
    void rowsFollowAReload()
    {
        PagesFixture f;
        auto* page = f.show<DownloadedPage>(PageId::Downloaded);
        QVERIFY(page);
        const QString root = f.env.root();
        f.history().replace({record(root, "a", "complete")});
        QTRY_COMPARE(page->rows().size(), 1);
        // The new record c takes the first place and a, now a different object with the same id,
        // moves to the second. A row that kept the content of its old position would show a first.
        f.history().replace({record(root, "c", "extracting"), record(root, "a", "complete")});
        QTRY_COMPARE(page->rows().size(), 2);
        QCOMPARE(rowText(page->rows()[0], "heading"), QStringLiteral("游戏 c · 完整资源档案"));
        QCOMPARE(rowText(page->rows()[1], "heading"), QStringLiteral("游戏 a · 完整资源档案"));
        f.history().replace({});
        QTRY_VERIFY(page->emptyState()->isVisible());
        // The rows must be gone as well, not just covered by the empty state.
        QTRY_COMPARE(page->rows().size(), 0);
    }

    // The confirmation is open when the frame goes.
    void frameGoesWhileConfirming()
    {
        PagesFixture f;
        auto* page = f.show<DownloadedPage>(PageId::Downloaded);
        QVERIFY(page);
        auto a = record(f.env.root(), "a", "complete");
        f.history().replace({a});
        QTRY_COMPARE(page->rows().size(), 1);
        click(buttonNamed(page->rows()[0], "删除"));
        QTRY_VERIFY(f.openDialog(QStringLiteral("confirmDeleteDownload")));
        // Destroys the frame while the dialog still waits for an answer. The history belongs to
        // the fixture's side and can still be read afterwards.
        f.app.reset();
        QTest::qWait(50);
        // A question that was never answered counts as no: the record and the files stay.
        QCOMPARE(f.history().downloadedItems().size(), size_t(1));
        QVERIFY(QDir(a->exportPath).exists());
    }
};

QTEST_MAIN(DownloadedPageTest)
#include "downloaded_page_test.moc"
