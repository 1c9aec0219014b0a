// The retrying image view and the shared picture cache, against a recording server.
#include "catalog/media/card_media.h"
#include "widgets/image_cache.h"
#include "catalog/media/retry_network_image.h"
#include "media_fixture.h"
#include "support/test_env.h"

#include <QtTest>
#include <memory>

using namespace kestrel;
using namespace kestrel::test;

namespace {
// Drives RetryNetworkImage and the shared ImageCache against a local fake server, and judges them
// mainly by how many requests the server recorded. A view gets its address, error view factory,
// size and reload token through setValues, then loads while the QTRY macros run the event loop.
// The cache is one instance for the whole process, so each test that loads pictures starts with
// FreshImageCache; otherwise a picture or failure left by an earlier test could change the counts.
// Fixed waits appear where the point is that no further request arrives.
const QSizeF kSize(120, 80);
}

class NetworkImageTest : public QObject {
    Q_OBJECT
private slots:
    // Follows one full cycle: first try, two delayed retries, then rest. The error view has to be
    // visible from the first failure on, not just after the last one.
    void brokenAddressIsTriedThreeTimesThenStaysOnThePlaceholder()
    {
        FreshImageCache fresh;
        FakeHttpServer server;  // /missing.png answers 404
        const QString url = server.baseUrl() + "/missing.png";
        RetryNetworkImage view;
        // The default delays are checked before being shortened for the test. Two delays mean
        // three tries in all: one at once, one after each delay.
        QCOMPARE(view.retryDelays(), QList<int>({1000, 3000}));
        view.setRetryDelays({100, 300});
        view.setValues(url, namedPlaceholder, kSize, 0);

        QTRY_COMPARE(server.count("GET", "/missing.png"), 1);
        QTRY_VERIFY(view.failed());
        QVERIFY(view.errorView() && view.errorView()->objectName() == "placeholder");
        QVERIFY(!view.errorView()->isHidden());
        QVERIFY(view.retryPending());
        // The attempt number counts retries from zero: 0 after the first failure, 2 after the
        // third and last.
        QCOMPARE(view.attempt(), 0);

        QTRY_COMPARE(server.count("GET", "/missing.png"), 2);
        QTRY_COMPARE(server.count("GET", "/missing.png"), 3);
        QTRY_VERIFY(view.failed());
        QCOMPARE(view.attempt(), 2);
        QVERIFY(!view.retryPending());
        QVERIFY(!view.errorView()->isHidden());
        // Longer than the longest delay of 300 ms, so a fourth try would have shown up by now.
        QTest::qWait(500);
        QCOMPARE(server.count("GET", "/missing.png"), 3);
    }

    // A rebuilt or recycled view of a given-up address (a catalogue reload, the
    // 20 s tick) asks nothing; a refresh (new token) starts a new cycle.
    void givenUpAddressStaysGivenUpUntilARefresh()
    {
        FreshImageCache fresh;
        FakeHttpServer server;
        const QString url = server.baseUrl() + "/missing.png";
        {
            // Lives only in this block, so the view is gone before the next one is built and what
            // is remembered cannot be held in it.
            RetryNetworkImage view;
            view.setRetryDelays({20, 20});
            view.setValues(url, namedPlaceholder, kSize, 0);
            // failed() is already true between tries, so the end of the cycle also needs no
            // pending retry and attempt 2.
            QTRY_VERIFY(view.failed() && !view.retryPending() && view.attempt() == 2);
        }
        QCOMPARE(server.count("GET", "/missing.png"), 3);
        RetryNetworkImage rebuilt;
        rebuilt.setRetryDelays({20, 20});
        rebuilt.setValues(url, namedPlaceholder, kSize, 0);
        // Checked without running the event loop: the new view must know from setValues alone that
        // the address was given up.
        QVERIFY(rebuilt.failed());
        QVERIFY(rebuilt.errorView() && !rebuilt.errorView()->isHidden());
        QTest::qWait(150);
        QCOMPARE(server.count("GET", "/missing.png"), 3);

        RetryNetworkImage refreshed;
        refreshed.setRetryDelays({20, 20});
        refreshed.setValues(url, namedPlaceholder, kSize, 1);
        // Token 1 instead of 0 allows three more tries on top of the three already counted, 3 + 3
        // = 6.
        QTRY_COMPARE(server.count("GET", "/missing.png"), 6);
    }

    // The order is failure first, then success: the first request gets a 503 and the retry gets
    // the picture.
    void aFailureAfterASuccessfulRetryShowsThePicture()
    {
        FreshImageCache fresh;
        FakeHttpServer server;
        std::atomic<int> calls{0};
        const std::string png = pngBytes();
        server.on("GET", "/flaky.png", [&](const RecordedRequest&) {
            // The post-increment compares the old value, so only the very first request sees 0 and
            // is told the server is busy.
            if (calls++ == 0)
                return FakeReply(503, "busy");
            FakeReply ok(200, png);
            ok.contentType = "image/png";
            return ok;
        });
        RetryNetworkImage view;
        view.setRetryDelays({50, 100});
        view.setValues(server.baseUrl() + "/flaky.png", namedPlaceholder, kSize, 0);
        QTRY_VERIFY(view.hasImage());
        QCOMPARE(server.count("GET", "/flaky.png"), 2);
        QVERIFY(!view.failed());
        // The error view made for the first failure still exists after the picture arrives; it is
        // hidden, not removed.
        QVERIFY(view.errorView()->isHidden());
    }

    void reloadTokenAfterFailureStartsANewCycle()
    {
        FreshImageCache fresh;
        FakeHttpServer server;
        const QString url = server.baseUrl() + "/missing.png";
        RetryNetworkImage view;
        view.setRetryDelays({50, 100});
        view.setValues(url, namedPlaceholder, kSize, 0);
        QTRY_COMPARE(server.count("GET", "/missing.png"), 3);
        QTRY_VERIFY(view.failed() && !view.retryPending());

        // Same token: nothing happens.
        view.setValues(url, namedPlaceholder, kSize, 0);
        // Both retry delays together take 150 ms, so a cycle started by mistake would raise the
        // count within this wait.
        QTest::qWait(200);
        QCOMPARE(server.count("GET", "/missing.png"), 3);

        view.setValues(url, namedPlaceholder, kSize, 1);
        // The reset must happen inside setValues, before any reply to the new cycle can arrive.
        QCOMPARE(view.attempt(), 0);
        QTRY_COMPARE(server.count("GET", "/missing.png"), 6);
        QTRY_VERIFY(view.failed() && !view.retryPending());
        QTest::qWait(300);
        QCOMPARE(server.count("GET", "/missing.png"), 6);
    }

    // Changing the address is enough to start over, even with the same token 0 and after the old
    // address has used up its tries.
    void newAddressStartsAFreshCycle()
    {
        FreshImageCache fresh;
        FakeHttpServer server;
        servePicture(server, "/ok.png");
        RetryNetworkImage view;
        view.setRetryDelays({50, 100});
        view.setValues(server.baseUrl() + "/missing.png", namedPlaceholder, kSize, 0);
        QTRY_COMPARE(server.count("GET", "/missing.png"), 3);
        view.setValues(server.baseUrl() + "/ok.png", namedPlaceholder, kSize, 0);
        QTRY_VERIFY(view.hasImage());
        // The picture came on the first try of the new address, so the 2 left by the old cycle
        // must not carry over.
        QCOMPARE(view.attempt(), 0);
        QVERIFY(!view.failed());
    }

    void reloadTokenAfterSuccessRequestsNothing()
    {
        FreshImageCache fresh;
        FakeHttpServer server;
        servePicture(server, "/ok.png");
        RetryNetworkImage view;
        view.setValues(server.baseUrl() + "/ok.png", namedPlaceholder, kSize, 0);
        QTRY_VERIFY(view.hasImage());
        // Remembered so the check below can tell that the new token did not start another load. A
        // token only matters after a failure.
        const int key = view.loadKey();
        ImageCache::instance().clear();  // a reload would have to ask the server again
        view.setValues(server.baseUrl() + "/ok.png", namedPlaceholder, kSize, 1);
        QTest::qWait(200);
        QCOMPARE(server.count("GET", "/ok.png"), 1);
        QCOMPARE(view.loadKey(), key);
        QVERIFY(view.hasImage());
    }

    void destroyingTheViewCancelsTheRetry()
    {
        FreshImageCache fresh;
        FakeHttpServer server;
        auto view = std::make_unique<RetryNetworkImage>();
        view->setRetryDelays({100, 100});
        view->setValues(server.baseUrl() + "/missing.png", namedPlaceholder, kSize, 0);
        // Waits until the first failure has armed the retry, so that the view is destroyed while
        // the delay is running.
        QTRY_VERIFY(view->retryPending());
        view.reset();
        // Four times the 100 ms delay: a retry that outlived its view would have reached the
        // server.
        QTest::qWait(400);
        QCOMPARE(server.count("GET", "/missing.png"), 1);
    }

    // Two views asking at the same time for different sizes have to share one download, so the
    // size must not lead to a second request.
    void oneAddressIsDownloadedOnce()
    {
        FreshImageCache fresh;
        FakeHttpServer server;
        servePicture(server, "/shared.png", QSize(800, 450));
        const QString url = server.baseUrl() + "/shared.png";
        RetryNetworkImage first;
        RetryNetworkImage second;
        first.setValues(url, namedPlaceholder, QSizeF(66, 76), 0);
        second.setValues(url, namedPlaceholder, QSizeF(400, 225), 0);
        QTRY_VERIFY(first.hasImage() && second.hasImage());
        QCOMPARE(server.count("GET", "/shared.png"), 1);

        // A card built later (a rebuild, a recycled card) draws at once from memory.
        RetryNetworkImage later;
        later.setValues(url, namedPlaceholder, QSizeF(560, 315), 0);
        // Plain QVERIFY, not QTRY_VERIFY: the picture must be there when setValues returns, with
        // no event loop turn in between.
        QVERIFY(later.hasImage());
        QCOMPARE(server.count("GET", "/shared.png"), 1);
    }

    void decodesNoLargerThanTheViewNeeds()
    {
        FreshImageCache fresh;
        FakeHttpServer server;
        servePicture(server, "/big.png", QSize(3000, 2000));
        const QString url = server.baseUrl() + "/big.png";
        QImage small;
        // The callback writes to a local by reference, so the wait below has to finish before the
        // function goes on.
        ImageCache::instance().load(url, QSize(132, 152), this, [&](const QImage& image) { small = image; });
        QTRY_VERIFY(!small.isNull());
        // Covers 132 × 152 keeping the 3 : 2 shape.
        QVERIFY(small.height() >= 152 && small.height() <= 154);
        // The larger ratio decides: 132/3000 is 0.044 and 152/2000 is 0.076, so covering the box
        // gives about 228 × 152. The slack allows for rounding.
        QVERIFY(small.width() >= 132 && small.width() < 3000);
        // A larger view decodes the held bytes again, without a download.
        const std::optional<QImage> larger = ImageCache::instance().lookup(url, QSize(1200, 800));
        QVERIFY(larger);
        // 1200/3000 and 800/2000 are both 0.4, so the covering size is exact. Getting it also
        // shows that the smaller decoded picture was not simply returned again.
        QCOMPARE(larger->size(), QSize(1200, 800));
        QCOMPARE(server.count("GET", "/big.png"), 1);
    }

    void cacheStaysWithinItsCapacity()
    {
        FreshImageCache fresh;
        FakeHttpServer server;
        for (int i = 0; i < 4; ++i)
            servePicture(server, "/p" + std::to_string(i) + ".png", QSize(400, 400));
        ImageCache& cache = ImageCache::instance();
        // One decoded 400 × 400 picture takes 640,000 bytes at 4 bytes per pixel. The limit is
        // 1,300,000, so two fit and a third, at 1,920,000, does not.
        cache.setCapacity(2 * 400 * 400 * 4 + 20000);  // room for two decoded pictures
        for (int i = 0; i < 4; ++i) {
            // Captured by reference and new in each round, so the wait must see the callback
            // before the round ends. It also loads the pictures strictly one after another, which
            // fixes p0 as the oldest.
            bool done = false;
            cache.load(server.baseUrl() + "/p" + QString::number(i) + ".png", QSize(), this,
                       [&](const QImage& image) { done = !image.isNull(); });
            QTRY_VERIFY(done);
        }
        QVERIFY(cache.cost() <= cache.capacity());
        QVERIFY(!cache.lookup(server.baseUrl() + "/p0.png", QSize()));  // least recently used went first
        QVERIFY(cache.lookup(server.baseUrl() + "/p3.png", QSize()));
        // The cache is shared by the whole process, so the small limit must not stay for the tests
        // that follow.
        cache.setCapacity(ImageCache::kDefaultCapacity);
    }

    void notAPictureIsAFailure()
    {
        FreshImageCache fresh;
        FakeHttpServer server;
        // The request succeeds with status 200, but the body cannot be decoded. It has to be
        // retried and given up like a 404.
        server.json("GET", "/page.html", 200, "<html>not a picture</html>");
        RetryNetworkImage view;
        view.setRetryDelays({50, 100});
        view.setValues(server.baseUrl() + "/page.html", namedPlaceholder, kSize, 0);
        QTRY_COMPARE(server.count("GET", "/page.html"), 3);
        QTRY_VERIFY(view.failed() && !view.retryPending());
    }

    void iconFallsBackToThePlaceholderTile()
    {
        FreshImageCache fresh;
        FakeHttpServer server;
        Pack pack;
        pack.game = QStringLiteral("星海");
        Source source{"s", "Studio", 0xFF0000FFu};

        // Not a web address, so iconLabel returns the placeholder tile itself, at the icon size,
        // and no retrying view is made.
        pack.iconUrl = QStringLiteral("ftp://nope/icon.png");
        // With a null parent nothing else owns the returned widget, so the unique_ptr deletes it.
        std::unique_ptr<QWidget> none(iconLabel(pack, &source, 0, nullptr));
        QCOMPARE(none->objectName(), QStringLiteral("iconPlaceholder"));
        QCOMPARE(none->size(), QSize(66, 76));

        pack.iconUrl = server.baseUrl() + "/missing.png";
        std::unique_ptr<QWidget> broken(iconLabel(pack, nullptr, 0, nullptr));
        // Gives null if a bare placeholder came back. A well-formed address must yield the
        // retrying view even though its picture is missing.
        auto* image = qobject_cast<RetryNetworkImage*>(broken.get());
        QVERIFY(image);
        QCOMPARE(image->size(), QSize(66, 76));
        // The default delays are in force here, but failed() turns true after the first try, so
        // the test need not wait for the retries.
        QTRY_VERIFY(image->failed());
        QCOMPARE(image->errorView()->objectName(), QStringLiteral("iconPlaceholder"));

        // A blank address counts as none, so the cover is a placeholder from the start.
        pack.coverUrl = QStringLiteral("  ");
        std::unique_ptr<QWidget> cover(centerCover(pack, nullptr, 0, nullptr));
        QCOMPARE(cover->objectName(), QStringLiteral("coverPlaceholder"));
    }

    void packGalleryList()
    {
        Pack pack;
        pack.coverUrl = QStringLiteral("  https://x/c.png ");
        pack.imageUrls = {QStringLiteral("https://x/c.png"), QStringLiteral(" "), QStringLiteral(" https://x/a.png"),
                          QStringLiteral("https://x/b.png"), QStringLiteral(" https://x/a.png")};
        // The cover comes first, trimmed. Of the five listed images, the one equal to the cover,
        // the blank one and the repeated a.png drop out, leaving two in their order. The kept
        // a.png still has its leading blank.
        QCOMPARE(packGallery(pack), (QStringList{"https://x/c.png", " https://x/a.png", "https://x/b.png"}));
        // Neither a cover nor images gives an empty list, not a list with an empty entry.
        pack.coverUrl.reset();
        pack.imageUrls = {};
        QVERIFY(packGallery(pack).isEmpty());
    }
};

QTEST_MAIN(NetworkImageTest)
#include "network_image_test.moc"
