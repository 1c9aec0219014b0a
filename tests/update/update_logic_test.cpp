// The update's logic without widgets: version comparison, file names,
// texts, the verified HTTPS download and the hand-off script.
#include "model/errors.h"
#include "support/test_env.h"
#include "update/installer_handoff.h"
#include "update/release_trust.h"
#include "update/update_download.h"
#include "update/update_files.h"
#include "update/update_texts.h"
#include "update/version.h"
#include "update_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>
#include <release_signature.h>

using namespace kestrel;
using namespace kestrel::test;

namespace {

// The path under which the servers offer the file. The version in it does not name the file on
// disk: withoutContentLength fetches this same path and ends up with kestrel-latest.exe.
constexpr char kInstaller[] = "/kestrel-0.10.50.exe";

// Fixed content, so two calls with the same size give equal bytes. It starts 7, 138, 18 and
// repeats after 251 bytes, which divides neither 16 KiB nor 64 KiB; two neighbouring chunks in the
// wrong order would therefore change the file and its digest.
QByteArray installerBytes(int size = 300 * 1024)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + 7) % 251);
    return bytes;
}

// Both keys are raw bytes, not the Base64 text that the build setting uses.
struct KeyPair {
    std::string publicKey;
    std::string secretKey;
};

KeyPair newKeyPair()
{
    // crypto_sign_keypair writes a fixed number of bytes straight into these buffers, so both
    // strings need their full length beforehand.
    KeyPair pair{std::string(release::kPublicKeyBytes, '\0'), std::string(release::kSecretKeyBytes, '\0')};
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(pair.publicKey.data()),
                        reinterpret_cast<unsigned char*>(pair.secretKey.data()));
    return pair;
}

// Signs the content together with a version and a platform name. The signedInstallers rows change
// one of these, or the key, at a time and expect the signature to fail.
QString signatureOf(const QByteArray& bytes, const KeyPair& key, const char* version, const char* platform)
{
    release::ReleaseDigest digest;
    digest.add(bytes.constData(), std::size_t(bytes.size()));
    return QString::fromStdString(digest.sign(key.secretKey, version, platform));
}

// After a download either installer or error is filled, not both. The reports are pairs of
// received and total bytes in the order they arrived.
struct Outcome {
    QString installer;
    QString error;
    std::vector<std::pair<qint64, qint64>> reports;
};

// Turns an exception into its text, so that a test can compare failures like any other value.
// run() returns only when the task has ended, which keeps the callback's reference to outcome
// valid for the whole transfer.
Outcome download(const QString& address, const QString& digest, std::optional<QString> version,
                 UpdateDownloadLimits limits = {}, ReleaseTrust trust = {})
{
    Outcome outcome;
    try {
        outcome.installer = run(downloadUpdate(
            address, digest, version, std::move(trust),
            [&outcome](qint64 r, qint64 t) { outcome.reports.emplace_back(r, t); }, nullptr, limits));
    } catch (const std::exception& error) {
        outcome.error = errorText(error);
    }
    return outcome;
}

// A missing file reads as empty, so comparing the result with content that is not empty also
// proves that the file exists.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the folder first, because tests put stale files in place before any download has made
// it. A failed QVERIFY here returns from this helper only; the calling test is marked as failed
// but carries on.
void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

}  // namespace

// Qt Test runs each private slot as a test and takes the rows for one from the slot of the same
// name ending in _data. Tests that touch files build their own TestEnv and servers, so rows do not
// see each other's downloads; what they share is the certificates.
class UpdateLogicTest : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the other slots, so the test CA is trusted before the first HTTPS request.
    void initTestCase() { trustTestCertificates(); }

    void versionComparison_data()
    {
        QTest::addColumn<QString>("published");
        QTest::addColumn<bool>("newer");
        QTest::newRow("0.10.50") << "0.10.50" << true;
        QTest::newRow("0.11: missing third part counts 0") << "0.11" << true;
        QTest::newRow("0.10.49.1: fourth part ignored") << "0.10.49.1" << false;
        QTest::newRow("1.0.0-beta: third part not a number") << "1.0.0-beta" << true;
        QTest::newRow("same") << "0.10.49" << false;
        QTest::newRow("older") << "0.10.48" << false;
        QTest::newRow("0.9.99") << "0.9.99" << false;
        // As text "100" would sort before "49"; as a number it is larger.
        QTest::newRow("numbers, not text") << "0.10.100" << true;
        QTest::newRow("garbage counts 0") << "x.y.z" << false;
        QTest::newRow("empty") << "" << false;
        // A part that does not fit an int must not pass for a huge number and offer an update.
        QTest::newRow("part beyond int") << "0.10.99999999999999999999" << false;
    }
    void versionComparison()
    {
        QFETCH(QString, published);
        QFETCH(bool, newer);
        QCOMPARE(isNewerVersion(published, QStringLiteral("0.10.49")), newer);
    }

    void fileTag_data()
    {
        // Qt Test checks a value's type against its column, so the rows wrap their strings in
        // std::optional explicitly.
        QTest::addColumn<std::optional<QString>>("version");
        QTest::addColumn<QString>("tag");
        QTest::newRow("plain") << std::optional<QString>("0.10.50") << "0.10.50";
        QTest::newRow("absent") << std::optional<QString>() << "latest";
        // Separators become underscores while dots stay. "../../etc/x" turns into one plain name,
        // so the tag cannot lead out of the update folder.
        QTest::newRow("folders") << std::optional<QString>("../../etc/x") << ".._.._etc_x";
        QTest::newRow("windows folders") << std::optional<QString>("..\\..\\x") << ".._.._x";
        // The four characters between "1.0" and "rm" (space, apostrophe, dollar, bracket) each
        // give one underscore, as do the four after "-rf". Nothing is left that a shell would
        // interpret.
        QTest::newRow("quotes and spaces") << std::optional<QString>("1.0 '$(rm -rf ~)'") << "1.0____rm_-rf____";
        // One underscore for each character, not for each UTF-8 byte: two characters give two.
        QTest::newRow("not ascii") << std::optional<QString>("1.0-测试") << "1.0-__";
        QTest::newRow("beta") << std::optional<QString>("1.0.0-beta_2") << "1.0.0-beta_2";
    }
    void fileTag()
    {
        QFETCH(std::optional<QString>, version);
        QFETCH(QString, tag);
        QCOMPARE(updateFileTag(version), tag);
    }

    void digestForm()
    {
        const QString good(64, u'a');
        QVERIFY(isReleaseDigest(good));
        QVERIFY(isReleaseDigest(QString::fromLatin1(sha256Hex("x"))));
        QVERIFY(!isReleaseDigest(good.left(63)));
        QVERIFY(!isReleaseDigest(good + u'a'));
        QVERIFY(!isReleaseDigest(good.toUpper()));  // stored lower-cased; the raw form is not accepted
        // The length is right, but g is the first letter that is not a hex digit.
        QVERIFY(!isReleaseDigest(good.left(63) + u'g'));
        // A pattern that ends in a plain $ would accept a trailing newline; the check has to cover
        // the whole string.
        QVERIFY(!isReleaseDigest(good + u'\n'));
        QVERIFY(!isReleaseDigest(QString()));
    }

    void texts()
    {
        // A total of -1 or 0 means the size is unknown, and the text then leaves the numbers out.
        QCOMPARE(updateDownloadStatus(0, -1), QStringLiteral("正在下载更新包…"));
        QCOMPARE(updateDownloadStatus(5, 0), QStringLiteral("正在下载更新包…"));
        // MB here means 1024 * 1024 bytes: 1572864 / 1048576 = 1.5 and 10485760 / 1048576 = 10.0.
        QCOMPARE(updateDownloadStatus(1572864, 10485760), QStringLiteral("正在下载更新包：1.5 / 10.0 MB"));
        // No value, rather than 0, when the total is unknown, so a caller can tell that apart from
        // a download that has just begun.
        QCOMPARE(updateProgress(5, -1), std::optional<double>());
        QCOMPARE(*updateProgress(1, 4), 0.25);
        QCOMPARE(updateOfferStatus("0.10.50"), QStringLiteral("将下载并校验 v0.10.50，随后自动安装和重启。"));
        // The extra first line appears only with the second argument true and the third false; the
        // two checks below turn one of them round each.
        QCOMPARE(updateStatusLine("s", true, false),
                 QStringLiteral("本次更新为必需更新。完成安装后才能继续获取资源。\ns"));
        QCOMPARE(updateStatusLine("s", true, true), QStringLiteral("s"));
        QCOMPARE(updateStatusLine("s", false, false), QStringLiteral("s"));
    }

    // Streamed, verified with an upper-case digest, renamed; old files of the
    // same version are gone first, and the progress counts up to the total.
    void downloadsAndVerifies()
    {
        TestEnv env;
        TlsFileServer server;
        const QByteArray bytes = installerBytes();
        // 300 KiB in chunks of 64 KiB makes five, four full ones and one of 44 KiB. The pause
        // before each lets progress be reported more than once.
        server.serve(kInstaller, {bytes, TlsFile::Slow, 200, {}, 64 * 1024, 1});
        write(updatePartialFile(QStringLiteral("0.10.50")), "stale part");
        write(updateInstallerFile(QStringLiteral("0.10.50")), "stale installer");

        // isReleaseDigest alone refuses upper case, so the download has to accept this digest in
        // spite of its spelling.
        const Outcome o = download(server.url(kInstaller), QString::fromLatin1(sha256Hex(bytes)).toUpper(),
                                   QStringLiteral("0.10.50"));
        QVERIFY2(o.error.isEmpty(), qPrintable(o.error));
        QCOMPARE(o.installer, env.root() + "/tmp/kestrel_launcher_update/kestrel-0.10.50.exe");
        QCOMPARE(readAll(o.installer), bytes);
        QVERIFY(!QFile::exists(updatePartialFile(QStringLiteral("0.10.50"))));
        QVERIFY(o.reports.size() >= 2);
        for (const auto& [received, total] : o.reports)
            QCOMPARE(total, qint64(bytes.size()));
        QCOMPARE(o.reports.back().first, qint64(bytes.size()));
        // Pairs compare by their first part, and the totals were just found equal, so sorted means
        // that the received count never went back.
        QVERIFY(std::is_sorted(o.reports.begin(), o.reports.end()));
        // The folder is this user's alone.
        QCOMPARE(QFileInfo(updateFolder()).permissions() &
                     (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
                 QFileDevice::Permissions());
    }

    void refusedOrFailed_data()
    {
        // case_ picks the branch in the test. An empty error stands for any message, used where
        // the text comes from the network stack; requested tells whether a server should have seen
        // a request at all.
        QTest::addColumn<QString>("case_");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("requested");
        QTest::newRow("http") << "http"
                              << "Bad state: 更新链接必须是 HTTPS。" << false;
        QTest::newRow("not an address") << "garbage"
                                        << "Bad state: 更新链接必须是 HTTPS。" << false;
        QTest::newRow("63-character digest")
            << "short digest"
            << "Bad state: 该更新尚未配置完整的安全校验信息，暂不能自动安装。" << false;
        QTest::newRow("404") << "404"
                             << "HttpException: 更新服务器返回 HTTP 404" << true;
        QTest::newRow("500") << "500"
                             << "HttpException: 更新服务器返回 HTTP 500" << true;
        QTest::newRow("mismatch") << "mismatch"
                                  << "Bad state: 更新包校验失败，文件未被安装。" << true;
        QTest::newRow("redirect to http") << "insecure redirect"
                                          << "" << true;
        QTest::newRow("untrusted certificate") << "stranger"
                                               << "" << false;  // no request gets past the handshake
        QTest::newRow("larger than allowed") << "too large"
                                             << "Bad state: 更新包过大，已停止下载。" << true;
    }
    // Nothing is left that could be started: no installer file, and no
    // partial file after a digest mismatch.
    void refusedOrFailed()
    {
        QFETCH(QString, case_);
        QFETCH(QString, error);
        QFETCH(bool, requested);
        TestEnv env;
        TlsFileServer server;
        TlsFileServer stranger(false);
        const QByteArray bytes = installerBytes();
        QString address = server.url(kInstaller);
        QString digest = QString::fromLatin1(sha256Hex(bytes));
        UpdateDownloadLimits limits;
        // Starts as a valid download with the right digest. A branch below changes one thing, so a
        // failure can be traced to that.
        TlsFile file{bytes};
        if (case_ == "http")
            address.replace("https://", "http://");
        else if (case_ == "garbage")
            address = "https//nothing";
        else if (case_ == "short digest")
            digest.chop(1);
        else if (case_ == "404")
            file = {{}, TlsFile::Status, 404};
        else if (case_ == "500")
            file = {{}, TlsFile::Status, 500};
        else if (case_ == "mismatch")
            digest = QString::fromLatin1(sha256Hex("another file"));
        else if (case_ == "insecure redirect")
            file = {{}, TlsFile::Redirect, 302, "http://127.0.0.1:9/x.exe"};
        else if (case_ == "too large")
            limits.maxBytes = 1000;
        // The other server offers the same intact file under a matching digest, which leaves the
        // certificate as the only reason to refuse.
        if (case_ == "stranger") {
            stranger.serve(kInstaller, file);
            address = stranger.url(kInstaller);
        }
        server.serve(kInstaller, file);

        const Outcome o = download(address, digest, QStringLiteral("0.10.50"), limits);
        QVERIFY(o.installer.isEmpty());
        if (error.isEmpty())
            QVERIFY2(!o.error.isEmpty(), "the download must fail");
        else
            QCOMPARE(o.error, error);
        // Both servers are added up because only one of them is addressed in a row. A redirect
        // counts as requested: its first hop reaches the server, the second must not be followed.
        QCOMPARE(server.total() + stranger.total() > 0, requested);
        QVERIFY(!QFile::exists(updateInstallerFile(QStringLiteral("0.10.50"))));
        // The partial file is checked only after a mismatch or when nothing was requested; for the
        // other failures this test leaves open whether one remains.
        if (case_ == "mismatch" || !requested)
            QVERIFY(!QFile::exists(updatePartialFile(QStringLiteral("0.10.50"))));
    }

    // Without a length the report says so (-1), and the file is still verified.
    void withoutContentLength()
    {
        TestEnv env;
        TlsFileServer server;
        const QByteArray bytes = installerBytes(100 * 1024);
        // The remaining fields keep their defaults, so 100 KiB go out without pause in seven
        // chunks, six of 16 KiB and one of 4 KiB.
        server.serve(kInstaller, {bytes, TlsFile::NoLength});
        // Without a version the file tag is "latest", hence the name expected below.
        const Outcome o = download(server.url(kInstaller), QString::fromLatin1(sha256Hex(bytes)), std::nullopt);
        QVERIFY2(o.error.isEmpty(), qPrintable(o.error));
        QVERIFY(o.installer.endsWith("/kestrel-latest.exe"));
        QVERIFY(!o.reports.empty());
        for (const auto& [received, total] : o.reports)
            QCOMPARE(total, qint64(-1));
    }

    void signedInstallers_data()
    {
        QTest::addColumn<QString>("case_");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("requested");
        // The signature failures share one message, so the rows differ in their cause but not in
        // what the user reads.
        const QString invalid = QStringLiteral("安装包签名无效。");
        QTest::newRow("good signature") << "good" << QString() << true;
        QTest::newRow("signed with the next key") << "next key" << QString() << true;
        QTest::newRow("build without a key, no signature") << "unsigned build" << QString() << true;
        QTest::newRow("flipped bit, digest updated") << "flipped" << invalid << true;
        QTest::newRow("signature of another file") << "other file" << invalid << true;
        QTest::newRow("signed for another version") << "other version" << invalid << true;
        QTest::newRow("signed for another platform") << "other platform" << invalid << true;
        QTest::newRow("signed by a stranger's key") << "stranger" << invalid << true;
        QTest::newRow("truncated signature") << "truncated" << invalid << true;
        QTest::newRow("not Base64") << "not base64" << invalid << true;
        QTest::newRow("no signature") << "none" << invalid << true;
        // Refused before any request: the version alone decides, so nothing needs to be fetched.
        QTest::newRow("not newer than the running client")
            << "rollback" << QStringLiteral("Bad state: 该版本不比当前版本新，不会安装。") << false;
    }
    // A build with release keys keeps only what one of them signed for this
    // version and platform; a refused file is gone, so nothing can start it.
    void signedInstallers()
    {
        QFETCH(QString, case_);
        QFETCH(QString, error);
        QFETCH(bool, requested);
        TestEnv env;
        TlsFileServer server;
        const KeyPair current = newKeyPair(), next = newKeyPair(), stranger = newKeyPair();
        QByteArray bytes = installerBytes();
        QString version = QStringLiteral("0.10.50");

        ReleaseTrust trust;
        // Two keys are accepted at once, so releases can move to the next key while clients that
        // know both still install them.
        trust.publicKeys = {current.publicKey, next.publicKey};
        trust.runningVersion = QStringLiteral("0.10.49");
        // The valid starting point: signed by the current key for the version and platform in use.
        // A branch that leaves the signature alone, such as "good", relies on it.
        trust.signature = signatureOf(bytes, current, "0.10.50", "windows");
        if (case_ == "next key") {
            trust.signature = signatureOf(bytes, next, "0.10.50", "windows");
        } else if (case_ == "unsigned build") {
            trust.publicKeys.clear();
            trust.signature.reset();
        } else if (case_ == "flipped") {
            // Changed after signing but before the digest is taken further down. The digest
            // therefore matches, and only the signature can reveal the change.
            bytes[1000] = char(bytes[1000] ^ 0x10);  // the answer's digest is of these bytes
        } else if (case_ == "other file") {
            trust.signature = signatureOf(installerBytes(1000), current, "0.10.50", "windows");
        } else if (case_ == "other version") {
            trust.signature = signatureOf(bytes, current, "0.10.48", "windows");
        } else if (case_ == "other platform") {
            trust.signature = signatureOf(bytes, current, "0.10.50", "android");
        } else if (case_ == "stranger") {
            trust.signature = signatureOf(bytes, stranger, "0.10.50", "windows");
        } else if (case_ == "truncated") {
            // A 64-byte signature takes 88 Base64 characters. Cut to 80 it is still well-formed
            // Base64 but decodes to 60 bytes, so the length has to be checked as well.
            trust.signature = trust.signature->left(80);
        } else if (case_ == "not base64") {
            // The right length with characters outside the alphabet, so the decoding has to fail
            // rather than the length check.
            trust.signature = QString(88, u'*');
        } else if (case_ == "none") {
            trust.signature.reset();
        } else if (case_ == "rollback") {
            // Equal to the running version and correctly signed for it: a valid signature does not
            // make up for a version that is not newer.
            version = QStringLiteral("0.10.49");
            trust.signature = signatureOf(bytes, current, "0.10.49", "windows");
        }
        server.serve(kInstaller, {bytes});

        const Outcome o =
            download(server.url(kInstaller), QString::fromLatin1(sha256Hex(bytes)), version, {}, std::move(trust));
        QCOMPARE(o.error, error);
        QCOMPARE(server.count(kInstaller) > 0, requested);
        // The installer exists exactly when no error was expected, which covers the accepted and
        // refused rows in one check.
        QCOMPARE(QFile::exists(updateInstallerFile(version)), error.isEmpty());
        // Holds on success too, where the partial file has been renamed into place.
        QVERIFY(!QFile::exists(updatePartialFile(version)));
        if (error.isEmpty())
            QCOMPARE(readAll(o.installer), bytes);
    }

    // The release keys as the build setting spells them.
    void releaseKeySetting_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<int>("keys");  // -1: refused
        const std::string raw(release::kPublicKeyBytes, 'k');
        // A 32-byte public key is 44 characters of Base64, which is why the last row uses 44
        // asterisks.
        const QString key = QString::fromStdString(release::encodeKeyText(raw));
        QTest::newRow("none") << "" << 0;
        QTest::newRow("one") << key << 1;
        // Blanks around a key and a closing semicolon are ignored. The same key given twice counts
        // as two, since duplicates are not merged.
        QTest::newRow("current and next, blanks") << " " + key + " ; " + key + ";" << 2;
        QTest::newRow("one character short") << key.mid(1) << -1;
        // Right alphabet, wrong size: a secret key pasted into the setting by mistake is refused
        // instead of being cut to fit.
        QTest::newRow("a secret key's length")
            << QString::fromStdString(release::encodeKeyText(std::string(release::kSecretKeyBytes, 's'))) << -1;
        QTest::newRow("trailing text") << key + "AAAA" << -1;
        QTest::newRow("not Base64") << QString(44, u'*') << -1;
    }
    void releaseKeySetting()
    {
        QFETCH(QString, setting);
        QFETCH(int, keys);
        const auto parsed = release::parsePublicKeys(setting.toStdString());
        // Keeps a refused setting (-1) apart from an empty one (0), which is a valid build without
        // keys.
        QCOMPARE(parsed ? int(parsed->size()) : -1, keys);
    }

    // The owner going mid-transfer stops it; nothing is renamed into place.
    void ownerGoneMidTransfer()
    {
        TestEnv env;
        TlsFileServer server;
        const QByteArray bytes = installerBytes(2 * 1024 * 1024);
        // 2 MiB in chunks of 16 KiB are 128 chunks with 50 ms before each, more than six seconds
        // in all. The transfer is thus far from complete when the first report deletes the owner.
        server.serve(kInstaller, {bytes, TlsFile::Slow, 200, {}, 16 * 1024, 50});
        auto* owner = new QObject;
        QString error;
        bool done = false;
        // The lambda must outlive its coroutine: the frame reads the captures
        // through it after each suspension.
        auto body = [&]() -> QCoro::Task<void> {
            try {
                co_await downloadUpdate(
                    server.url(kInstaller), QString::fromLatin1(sha256Hex(bytes)), QStringLiteral("0.10.50"), {},
                    [&](qint64, qint64) {
                        // More than one report may arrive; clearing the pointer keeps a later one
                        // from deleting the owner twice.
                        if (owner) {
                            delete owner;
                            owner = nullptr;
                        }
                    },
                    owner);
            } catch (const std::exception& e) {
                error = errorText(e);
            }
            // Reached after success as well as failure, so the wait below ends either way and the
            // error text decides the result.
            done = true;
        };
        auto task = body();
        // Runs the event loop while waiting; without it the download would make no progress.
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        server.release();
        QVERIFY(!error.isEmpty());
        QVERIFY(!QFile::exists(updateInstallerFile(QStringLiteral("0.10.50"))));
    }

    // The .ps1 exactly: BOM, CR LF, the apostrophe doubled in every path,
    // and PowerShell started with the script as one argument.
    void windowsHandOffScript()
    {
        TestEnv env;
        UpdatePlatform platform(env.root());
        platform.windowsForms = true;
        // Neither this folder nor the client's path exists on the test machine; they only have to
        // appear in the script or stay out of it.
        platform.temp = "C:\\Users\\O'Neil Smith\\AppData\\Local\\Temp";
        platform.client = "C:\\Program Files\\It's Kestrel\\kestrel_station.exe";
        Platform::setCurrent(&platform);
        // The script goes beside the installer; write it into a real folder
        // whose name holds the same characters.
        const QString folder = env.root() + "/O'Neil Smith";
        QVERIFY(QDir().mkpath(folder));
        const QString installer = folder + "/kestrel-0.10.50.exe";
        const QString script = startInstallerHandOff(installer);
        // The Windows join adds a backslash to a path with slashes. Where a backslash is an
        // ordinary character, the file ends up in env.root() under a name that contains it, and
        // reading it back works because the same string is used.
        QCOMPARE(script, folder + "\\install_kestrel_update.ps1");
        // Inside single quotes PowerShell reads two apostrophes as one, so O'Neil has to appear as
        // O''Neil.
        const QString i = env.root() + "/O''Neil Smith/kestrel-0.10.50.exe";
        const QString s = env.root() + "/O''Neil Smith\\install_kestrel_update.ps1";
        const QByteArray expected =
            "\xEF\xBB\xBF"
            "Start-Sleep -Seconds 2\r\n"
            "$install = Start-Process -FilePath '" +
            i.toUtf8() +
            "' -ArgumentList @('/VERYSILENT','/SUPPRESSMSGBOXES','/NORESTART','/CLOSEAPPLICATIONS') -Wait -PassThru\r\n"
            "if ($install.ExitCode -eq 0) { Start-Process -FilePath 'C:\\Program Files\\It''s "
            "Kestrel\\kestrel_station.exe' }\r\n"
            "Remove-Item -LiteralPath '" +
            i.toUtf8() +
            "' -Force -ErrorAction SilentlyContinue\r\n"
            "Remove-Item -LiteralPath '" +
            s.toUtf8() + "' -Force -ErrorAction SilentlyContinue\r\n";
        QCOMPARE(readAll(script), expected);
        QCOMPARE(platform.started.size(), std::size_t(1));
        // Here the path keeps its single apostrophe: it is passed as a separate argument and not
        // as PowerShell source text.
        QCOMPARE(platform.started[0],
                 QStringList({"powershell.exe", "-NoProfile", "-ExecutionPolicy", "Bypass", "-File", script}));
        // The current platform is a local object, so it is withdrawn before it goes out of scope.
        Platform::setCurrent(nullptr);
    }

    // Started, then 350 ms, then exit code 0; a hand-off that cannot start
    // fails instead of ending the client, and leaves no script behind.
    void handOffEndsTheClient()
    {
        TestEnv env;
        UpdatePlatform platform(env.root());
        platform.temp = env.root() + "/tmp";
        platform.client = env.root() + "/exe/kestrel_station";
        Platform::setCurrent(&platform);
        // The script is written beside the installer, so the folder has to exist before the
        // hand-off.
        QVERIFY(QDir().mkpath(updateFolder()));
        const QString installer = updateInstallerFile(QStringLiteral("0.10.50"));
        write(installer, "installer");
        // Has to be in place before the hand-off, which would otherwise end the test program
        // itself.
        ExitRecorder exits;
        bool ended = false;
        auto body = [&]() -> QCoro::Task<void> {
            co_await launchInstallerAfterExit(installer);
            ended = true;
        };
        // A QCoro task runs at once up to its first suspension, so the start is already recorded
        // when this call returns, while the exit is still waiting for the pause.
        auto handOff = body();
        // Started at once; the client ends only after the pause.
        QCOMPARE(platform.started.size(), std::size_t(1));
        QVERIFY(exits.codes.empty());
        QTRY_VERIFY(ended);
        QCOMPARE(exits.codes, std::vector<int>{0});
        QCOMPARE(platform.started[0].first(), QStringLiteral("/bin/sh"));

        // Second round with a start that reports failure. The recorder stays the same, so the
        // single 0 from the first round must remain the only exit code.
        platform.startResult = false;
        QString error;
        try {
            run(launchInstallerAfterExit(installer));
        } catch (const std::exception& e) {
            error = errorText(e);
        }
        QCOMPARE(error, QStringLiteral("Bad state: 无法启动安装程序。"));
        QCOMPARE(exits.codes, std::vector<int>{0});
        QVERIFY(!QFile::exists(updateFolder() + "/install_kestrel_update.sh"));
        Platform::setCurrent(nullptr);
    }
};

QTEST_GUILESS_MAIN(UpdateLogicTest)
#include "update_logic_test.moc"
