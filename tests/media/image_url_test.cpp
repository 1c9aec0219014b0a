// The address rule for remote images and the opening of video links.
#include "catalog/image_network_url.h"
#include "catalog/video_link.h"
#include "model/errors.h"
#include "support/test_env.h"

#include <QtTest>

using namespace kestrel;
using namespace kestrel::test;

// Table-driven checks of how raw address text becomes a usable one. Each _data slot fills rows of
// input and expected output, and Qt Test runs the slot of the same name once per row. A null
// expected string marks a row that has to be turned down. Images go through imageNetworkUrl, which
// answers with an optional, while video links go through openProductVideoUrl, which throws
// FormatError or hands the cleaned address to the platform held by TestEnv.
class ImageUrlTest : public QObject {
    Q_OBJECT
private slots:
    void usableAddress_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("expected");  // null: none
        // Default-constructed, so isNull() is true; the test slot picks its branch on that and not
        // on emptiness.
        const QString none;
        QTest::newRow("plain https") << "https://img.example.com/a.png"
                                     << "https://img.example.com/a.png";
        QTest::newRow("blanks trimmed") << "  https://img.example.com/a.png \n"
                                        << "https://img.example.com/a.png";
        QTest::newRow("http") << "http://127.0.0.1:8787/media/x.jpg"
                              << "http://127.0.0.1:8787/media/x.jpg";
        // An ASCII host keeps its spelling, capitals included. Only a host that needs converting
        // comes out in lower case, as the "idna upper case" row shows.
        QTest::newRow("upper-case scheme") << "HTTPS://Img.Example.com/a"
                                           << "HTTPS://Img.Example.com/a";
        QTest::newRow("empty") << "" << none;
        QTest::newRow("blanks only") << "   " << none;
        QTest::newRow("ftp") << "ftp://img.example.com/a.png" << none;
        QTest::newRow("file") << "file:///etc/passwd" << none;
        QTest::newRow("javascript") << "javascript:alert(1)" << none;
        QTest::newRow("relative") << "/media/a.png" << none;
        QTest::newRow("no host") << "https:///a.png" << none;
        QTest::newRow("no authority") << "https:a.png" << none;
        // This row and the next three pin both ends of the port range: 0 and 65536 are turned
        // down, 1 and 65535 pass.
        QTest::newRow("port 0") << "https://img.example.com:0/a" << none;
        QTest::newRow("port 65536") << "https://img.example.com:65536/a" << none;
        QTest::newRow("port 1") << "https://img.example.com:1/a"
                                << "https://img.example.com:1/a";
        QTest::newRow("port 65535") << "https://img.example.com:65535/a"
                                    << "https://img.example.com:65535/a";
        QTest::newRow("user info kept") << "https://user:pw@img.example.com/a"
                                        << "https://user:pw@img.example.com/a";
        QTest::newRow("ipv6 unchanged") << "http://[::1]:8080/a.png"
                                        << "http://[::1]:8080/a.png";
        QTest::newRow("idna host") << "https://bücher.example/a?b"
                                   << "https://xn--bcher-kva.example/a?b";
        // Only the host is rewritten to its xn-- form. Outer blanks go, but user, port and the
        // non-ASCII letters in path, query and fragment stay exactly as typed.
        QTest::newRow("idna host, port and user kept") << " https://me@bücher.example:8443/p/ä?q=ü#f "
                                                       << "https://me@xn--bcher-kva.example:8443/p/ä?q=ü#f";
        QTest::newRow("idna upper case") << "https://BÜCHER.example/"
                                         << "https://xn--bcher-kva.example/";
        QTest::newRow("chinese host") << "https://例子.测试/图.png"
                                      << "https://xn--fsqu00a.xn--0zwm56d/图.png";
        // %C3%BC is the UTF-8 form of ü, so the host has to be percent-decoded before the xn--
        // conversion; the result matches the plain "idna host" row.
        QTest::newRow("percent-encoded host") << "https://b%C3%BCcher.example/a"
                                              << "https://xn--bcher-kva.example/a";
        // %61 is the letter a. Decoding alone gives abc.example, which is already ASCII and needs
        // no xn-- form.
        QTest::newRow("percent-encoded ascii host") << "https://%61bc.example/a"
                                                    << "https://abc.example/a";
        QTest::newRow("unicode only in path unchanged") << "https://img.example.com/图片.png"
                                                        << "https://img.example.com/图片.png";
    }
    void usableAddress()
    {
        QFETCH(QString, raw);
        QFETCH(QString, expected);
        const std::optional<QString> got = imageNetworkUrl(raw);
        if (expected.isNull()) {
            // The message shows the address that was wrongly accepted; value_or keeps the
            // expression valid when there is none.
            QVERIFY2(!got, qPrintable(got.value_or(QString())));
        } else {
            // QVERIFY leaves the function on failure, so the next line never dereferences an empty
            // optional.
            QVERIFY(got);
            QCOMPARE(*got, expected);
        }
    }

    void noneIsNone() { QVERIFY(!imageNetworkUrl(std::nullopt)); }

    void videoLink_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("opened");  // null: refused
        const QString refused;
        QTest::newRow("https") << "https://video.example/watch?v=1"
                               << "https://video.example/watch?v=1";
        QTest::newRow("trimmed") << "  http://video.example/v  "
                                 << "http://video.example/v";
        QTest::newRow("idna host") << "https://bücher.example/v"
                                   << "https://xn--bcher-kva.example/v";
        // Stricter than the image rule: user info is kept in an image address but refused in a
        // video link, with or without a password.
        QTest::newRow("user info") << "https://user:pw@video.example/v" << refused;
        QTest::newRow("user only") << "https://user@video.example/v" << refused;
        QTest::newRow("ftp") << "ftp://video.example/v" << refused;
        QTest::newRow("file") << "file:///C:/Windows/system32/calc.exe" << refused;
        QTest::newRow("javascript") << "javascript:alert(1)" << refused;
        QTest::newRow("blank") << "  " << refused;
        QTest::newRow("port 0") << "https://video.example:0/v" << refused;
    }
    void videoLink()
    {
        QFETCH(QString, raw);
        QFETCH(QString, opened);
        // Has to exist before the link is opened, because the openedUrls list of its platform is
        // the evidence checked in both branches.
        TestEnv env;
        if (opened.isNull()) {
            try {
                openProductVideoUrl(raw);
                // Reached only when nothing was thrown. QFAIL records the failure and returns from
                // the slot.
                QFAIL("accepted");
            } catch (const FormatError& e) {
                QCOMPARE(errorText(e), QStringLiteral("视频链接无效"));
            }
            // A refusal must come before the platform is asked, so throwing after opening the link
            // would still fail here.
            QVERIFY(env.platform().openedUrls.isEmpty());
        } else {
            openProductVideoUrl(raw);
            // Comparing the whole list proves exactly one opening, with the trimmed and
            // host-converted address and not the raw text.
            QCOMPARE(env.platform().openedUrls, QStringList{opened});
        }
    }
};

QTEST_MAIN(ImageUrlTest)
#include "image_url_test.moc"
