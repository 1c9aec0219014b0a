// The product gallery and the dialogs opened from a card.
#include "catalog/media/product_details.h"
#include "catalog/media/product_gallery.h"
#include "catalog/detail/pack_dialogs.h"
#include "catalog/media/retry_network_image.h"
#include "context/app_context.h"
#include "media_fixture.h"
#include "shell/frame/frame_state.h"
#include "support/test_env.h"

#include <QDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

using namespace kestrel;
using namespace kestrel::test;

namespace {

QToolButton* button(QWidget& gallery, const QString& tooltip)
{
    for (auto* b : gallery.findChildren<QToolButton*>())
        if (b->toolTip() == tooltip)
            return b;
    return nullptr;
}

QString badge(QWidget& gallery)
{
    auto* label = gallery.findChild<QLabel*>(QStringLiteral("galleryBadge"));
    return label && label->isVisible() ? label->text() : QString();
}

QWidget* visibleFallback(QWidget& gallery)
{
    for (auto* w : gallery.findChildren<QWidget*>(QStringLiteral("placeholder")))
        if (w->isVisible())
            return w;
    return nullptr;
}

void sendMouse(QWidget* target, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, pos, target->mapToGlobal(pos), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

struct Shown {
    ProductGallery gallery;
    Shown()
    {
        gallery.resize(420, 236);
        gallery.show();
    }
};

QDialog* openDialog(QWidget& view, const QString& name)
{
    QDialog* found = nullptr;
    [&] { QTRY_VERIFY((found = view.findChild<QDialog*>(name)) && found->isVisible()); }();
    return found;
}

}  // namespace

class GalleryTest : public QObject {
    Q_OBJECT
private slots:
    void fallbackBelowTwoUsableImages_data()
    {
        QTest::addColumn<QStringList>("images");
        QTest::newRow("none") << QStringList{};
        QTest::newRow("cover only") << QStringList{"https://img.invalid/c.png"};
        QTest::newRow("one usable of three")
            << QStringList{"ftp://img.invalid/a.png", "https://img.invalid/c.png", "  "};
    }
    void fallbackBelowTwoUsableImages()
    {
        QFETCH(QStringList, images);
        FreshImageCache fresh;
        Shown s;
        int taps = 0;
        s.gallery.setValues(images, namedPlaceholder, 0, [&] { ++taps; });
        QCOMPARE(s.gallery.count(), images.size() == 3 ? 1 : int(images.size()));
        QVERIFY(visibleFallback(s.gallery));
        QVERIFY(!button(s.gallery, "上一张图片")->isVisible());
        QVERIFY(!button(s.gallery, "下一张图片")->isVisible());
        QCOMPARE(badge(s.gallery), QString());
        QTest::mouseClick(visibleFallback(s.gallery), Qt::LeftButton);
        QCOMPARE(taps, 1);
    }

    void coverAndOneImageGiveTwoPages()
    {
        FreshImageCache fresh;
        FakeHttpServer server;
        servePicture(server, "/c.png", QSize(160, 90), Qt::red);
        servePicture(server, "/a.png", QSize(160, 90), Qt::blue);
        Shown s;
        s.gallery.setValues({server.baseUrl() + "/c.png", server.baseUrl() + "/a.png"}, namedPlaceholder, 0);
        QCOMPARE(s.gallery.count(), 2);
        QCOMPARE(s.gallery.index(), 0);
        QCOMPARE(badge(s.gallery), QStringLiteral("1 / 2"));
        QVERIFY(!visibleFallback(s.gallery));
        QToolButton* previous = button(s.gallery, "上一张图片");
        QToolButton* next = button(s.gallery, "下一张图片");
        QVERIFY(previous->isVisible() && !previous->isEnabled());
        QVERIFY(next->isVisible() && next->isEnabled());

        QTest::mouseClick(next, Qt::LeftButton);
        QTRY_COMPARE(s.gallery.index(), 1);
        QTRY_COMPARE(badge(s.gallery), QStringLiteral("2 / 2"));
        QTRY_VERIFY(!next->isEnabled());
        QVERIFY(previous->isEnabled());
        // The second page is on screen once the animation ends.
        QTRY_VERIFY([&] {
            for (auto* page : s.gallery.findChildren<RetryNetworkImage*>())
                if (page->url().endsWith("/a.png"))
                    return page->isVisible() && page->geometry().x() == 0 && page->hasImage();
            return false;
        }());
    }

    void pagesAreCreatedOnlyNearTheCurrentOne()
    {
        FreshImageCache fresh;
        Shown s;
        QStringList images;
        for (int i = 0; i < 10; ++i)
            images << QStringLiteral("http://127.0.0.1:9/%1.png").arg(i);
        s.gallery.setValues(images, namedPlaceholder, 0);
        QCOMPARE(s.gallery.findChildren<RetryNetworkImage*>().size(), 2);  // pages 0 and 1
        s.gallery.goTo(5, false);
        QCOMPARE(s.gallery.index(), 5);
        QCOMPARE(badge(s.gallery), QStringLiteral("6 / 10"));
        QCOMPARE(s.gallery.findChildren<RetryNetworkImage*>().size(), 5);  // 0, 1 and 4–6
    }

    void indexResetsWhenImagesShrink()
    {
        FreshImageCache fresh;
        Shown s;
        const QStringList three{"http://127.0.0.1:9/a.png", "http://127.0.0.1:9/b.png", "http://127.0.0.1:9/c.png"};
        s.gallery.setValues(three, namedPlaceholder, 0);
        s.gallery.goTo(2, false);
        QCOMPARE(s.gallery.index(), 2);

        s.gallery.setValues(three.mid(0, 2), namedPlaceholder, 0);
        QCOMPARE(s.gallery.index(), 0);
        QCOMPARE(badge(s.gallery), QStringLiteral("1 / 2"));
        QVERIFY(!button(s.gallery, "上一张图片")->isEnabled());
        QTest::qWait(10);
        QCOMPARE(s.gallery.index(), 0);

        // Still below the new count: the position stays.
        s.gallery.setValues(three, namedPlaceholder, 0);
        s.gallery.goTo(1, false);
        s.gallery.setValues(three.mid(0, 2), namedPlaceholder, 0);
        QCOMPARE(s.gallery.index(), 1);
    }

    void dragSnapsToTheNearestPageAndATapIsNotADrag()
    {
        FreshImageCache fresh;
        Shown s;
        int taps = 0;
        s.gallery.setValues({"http://127.0.0.1:9/a.png", "http://127.0.0.1:9/b.png", "http://127.0.0.1:9/c.png"},
                            namedPlaceholder, 0, [&] { ++taps; });
        QVERIFY(QTest::qWaitForWindowExposed(&s.gallery));
        QWidget* strip = s.gallery.childAt(QPoint(210, 60));
        while (strip && strip->parentWidget() != &s.gallery)
            strip = strip->parentWidget();
        QVERIFY(strip);

        // A short drag springs back.
        sendMouse(strip, QEvent::MouseButtonPress, QPoint(300, 100), Qt::LeftButton);
        sendMouse(strip, QEvent::MouseMove, QPoint(250, 100), Qt::LeftButton);
        sendMouse(strip, QEvent::MouseButtonRelease, QPoint(250, 100), Qt::NoButton);
        QTest::qWait(400);
        QCOMPARE(s.gallery.index(), 0);
        QCOMPARE(taps, 0);

        // Past the middle moves one page on.
        sendMouse(strip, QEvent::MouseButtonPress, QPoint(350, 100), Qt::LeftButton);
        sendMouse(strip, QEvent::MouseMove, QPoint(200, 100), Qt::LeftButton);
        sendMouse(strip, QEvent::MouseMove, QPoint(100, 100), Qt::LeftButton);
        sendMouse(strip, QEvent::MouseButtonRelease, QPoint(100, 100), Qt::NoButton);
        QTRY_COMPARE(s.gallery.index(), 1);
        QCOMPARE(badge(s.gallery), QStringLiteral("2 / 3"));
        QCOMPARE(taps, 0);

        sendMouse(strip, QEvent::MouseButtonPress, QPoint(200, 100), Qt::LeftButton);
        sendMouse(strip, QEvent::MouseButtonRelease, QPoint(200, 100), Qt::NoButton);
        QCOMPARE(taps, 1);
        QCOMPARE(s.gallery.index(), 1);
    }

    void detailDialogWithoutDescriptionOrVideo()
    {
        TestEnv env;
        FreshImageCache fresh;
        QWidget root;
        root.resize(1280, 720);
        root.show();
        AppContext context;
        FrameState state(context.services(), &root);
        auto pack = std::make_shared<Pack>();
        pack->id = "p1";
        pack->source = "s1";
        pack->game = QStringLiteral("星海回声");
        pack->title = QStringLiteral("  ");
        pack->price = 19.9;
        pack->description = QStringLiteral("   ");
        pack->videoUrl = QStringLiteral("  ");
        context.services().catalog.replace({std::make_shared<Source>(Source{"s1", "Orbit", 0xFF00FF00u})}, {pack});

        showPackDetail(state, pack);
        QDialog* dialog = openDialog(root, "productDetails");
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("星海回声"));
        QCOMPARE(dialog->findChild<QLabel*>("detailDescription")->text(), QStringLiteral("暂无详细描述。"));
        QCOMPARE(dialog->findChild<QLabel*>("detailSource")->text(), QStringLiteral("Orbit"));
        QVERIFY(!dialog->findChild<QLabel*>("detailTitle"));
        QVERIFY(!dialog->findChild<QPushButton*>("detailVideo"));
        QCOMPARE(dialog->findChild<QPushButton*>("detailAction")->text(), QStringLiteral("购买"));
        QPointer<QDialog> guard(dialog);
        dialog->reject();
        QTRY_VERIFY(!guard);

        pack->free = true;
        showPackDetail(state, pack);
        dialog = openDialog(root, "productDetails");
        QCOMPARE(dialog->findChild<QPushButton*>("detailAction")->text(), QStringLiteral("下载资源"));
        dialog->reject();
    }

    void videoButtonOpensTheLinkOrSaysWhyNot_data()
    {
        QTest::addColumn<QString>("video");
        QTest::addColumn<QStringList>("opened");
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("good") << "https://video.example/v/1" << QStringList{"https://video.example/v/1"}
                              << QStringList{};
        QTest::newRow("user info") << "https://me:secret@video.example/v" << QStringList{}
                                   << QStringList{"无法打开视频链接，请检查链接或浏览器。"};
        QTest::newRow("not http") << "ftp://video.example/v" << QStringList{}
                                  << QStringList{"无法打开视频链接，请检查链接或浏览器。"};
    }
    void videoButtonOpensTheLinkOrSaysWhyNot()
    {
        QFETCH(QString, video);
        QFETCH(QStringList, opened);
        QFETCH(QStringList, messages);
        TestEnv env;
        QWidget root;
        root.resize(1280, 720);
        AppContext context;
        FrameState state(context.services(), &root);
        QStringList shown;
        connect(&state, &FrameState::messageRequested, this, [&](const QString& text) { shown << text; });
        ProductDetails details;
        details.game = "G";
        details.actionLabel = "购买";
        details.description = "有描述";
        details.videoUrl = video;
        std::unique_ptr<QDialog> dialog(buildProductDetailsDialog(&state, details));
        QCOMPARE(dialog->findChild<QLabel*>("detailDescription")->text(), QStringLiteral("有描述"));
        auto* button = dialog->findChild<QPushButton*>("detailVideo");
        QVERIFY(button);
        QCOMPARE(button->text(), QStringLiteral("打开视频链接"));
        button->click();
        QCOMPARE(env.platform().openedUrls, opened);
        QCOMPARE(shown, messages);
    }

    void actionButtonClosesThenRuns()
    {
        TestEnv env;
        QWidget root;
        root.resize(1280, 720);
        root.show();
        AppContext context;
        FrameState state(context.services(), &root);
        bool openWhenRun = true;
        int runs = 0;
        ProductDetails details;
        details.game = "G";
        details.actionLabel = "下载资源";
        details.onAction = [&] {
            ++runs;
            openWhenRun =
                root.findChild<QDialog*>("productDetails") && root.findChild<QDialog*>("productDetails")->isVisible();
        };
        showProductDetails(&state, details);
        QDialog* dialog = openDialog(root, "productDetails");
        dialog->findChild<QPushButton*>("detailAction")->click();
        QTRY_COMPARE(runs, 1);
        QVERIFY(!openWhenRun);

        // "关闭" runs nothing.
        showProductDetails(&state, details);
        dialog = openDialog(root, "productDetails");
        QPointer<QDialog> guard(dialog);
        for (auto* b : dialog->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("关闭"))
                b->click();
        QTRY_VERIFY(!guard);
        QCOMPARE(runs, 1);
    }

    void platformListMarksTheCurrentPack()
    {
        TestEnv env;
        QWidget root;
        root.resize(1280, 720);
        root.show();
        AppContext context;
        FrameState state(context.services(), &root);
        auto make = [](QString id, QString source, QString game, std::optional<QString> resource) {
            auto p = std::make_shared<Pack>();
            p->id = id;
            p->source = source;
            p->game = game;
            p->resourceId = resource;
            return p;
        };
        auto a = make("a", "s1", "Alpha PC", QStringLiteral("r1"));
        auto b = make("b", "s2", "Alpha Mobile", QStringLiteral("r1"));
        auto c = make("c", "s1", "Other", QStringLiteral("r2"));
        context.services().catalog.replace({std::make_shared<Source>(Source{"s1", "Steam", 0xFFFF0000u}),
                                            std::make_shared<Source>(Source{"s2", "Mobile", 0xFF0000FFu})},
                                           {a, c, b});
        showResourcePlatforms(state, b);
        QDialog* dialog = openDialog(root, "resourcePlatforms");
        QCOMPARE(dialog->windowTitle(), QStringLiteral("同资源的平台名称"));
        QStringList lines;
        for (auto* row : dialog->findChildren<QFrame*>("platformRow")) {
            QStringList texts;
            for (auto* label : row->findChildren<QLabel*>())
                texts << label->text();
            lines << texts.join('|');
        }
        QCOMPARE(lines, (QStringList{"Alpha PC|Steam", "Alpha Mobile|Mobile|当前"}));
        QVERIFY(dialog->findChild<QLabel*>() != nullptr);
        bool sentence = false;
        for (auto* label : dialog->findChildren<QLabel*>())
            sentence |=
                label->text() == QStringLiteral("这些平台名称对应同一份资源，购买一次即可使用全部入口，无需重复购买。");
        QVERIFY(sentence);
        QPointer<QDialog> guard(dialog);
        for (auto* btn : dialog->findChildren<QPushButton*>())
            if (btn->text() == QStringLiteral("知道了"))
                btn->click();
        QTRY_VERIFY(!guard);
    }
};

QTEST_MAIN(GalleryTest)
#include "gallery_test.moc"
