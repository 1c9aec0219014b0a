// The native platform as it runs here (Linux): environment-driven locations,
// the process-wide instance, and what openUrl refuses before starting anything.
#include "platform/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QtTest>

using namespace kestrel;

namespace {
// Sets or clears an environment variable for one test and restores it after.
class EnvGuard {
public:
    EnvGuard(const char* name, const QByteArray* value) : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        if (value) qputenv(name, *value);
        else qunsetenv(name);
    }
    ~EnvGuard() {
        if (had_) qputenv(name_, old_);
        else qunsetenv(name_);
    }
private:
    const char* name_;
    bool had_;
    QByteArray old_;
};
}  // namespace

class NativePlatformTest : public QObject {
    Q_OBJECT
private slots:
    void locationsFollowEnvironment();
    void desktopRootFallsBackToDesktopFolder();
    void currentCanBeReplaced();
    void openUrlRefusesNonWebAddresses_data();
    void openUrlRefusesNonWebAddresses();
    void sanitizeName();
};

void NativePlatformTest::locationsFollowEnvironment() {
    const QByteArray profile = "/tmp/kestrel profile";
    const QByteArray xdg = "/tmp/xdg-data";
    EnvGuard p("USERPROFILE", &profile);
    EnvGuard x("XDG_DATA_HOME", &xdg);
    auto platform = createNativePlatform();
    const QString exeDir = QCoreApplication::applicationDirPath();
    QCOMPARE(platform->executableDir(), exeDir);
    QCOMPARE(platform->desktopRoot(), QString("/tmp/kestrel profile/Desktop/KestrelStation"));
    QCOMPARE(platform->stationDataDir(), QString("/tmp/xdg-data/KestrelStation/data"));
    QCOMPARE(platform->clientConfigCandidates(),
             QStringList({exeDir + "/data/client_config.json",
                          "/tmp/xdg-data/KestrelStation/data/client_config.json",
                          "/tmp/xdg-data/KestrelStation/data/cloud_test.json"}));
    QCOMPARE(platform->adminConfigPath(), exeDir + "/data/admin_config.json");
    QCOMPARE(platform->adminConfigCandidates().first(), platform->adminConfigPath());
    QCOMPARE(platform->sevenZipCandidates().first(), exeDir + "/data/7zip/7zz");
    QCOMPARE(platform->joinPath("/a/", "/b"), QString("/a/b"));
    QCOMPARE(platform->tempDir(), QDir::tempPath());
    QCOMPARE(platform->executablePath(), QCoreApplication::applicationFilePath());
    QCOMPARE(platform->handOffScriptName(), QString("install_kestrel_update.sh"));
    QCOMPARE(platform->handOffCommand("/t/s.sh"), QStringList({"/bin/sh", "/t/s.sh"}));
}

void NativePlatformTest::desktopRootFallsBackToDesktopFolder() {
    EnvGuard p("USERPROFILE", nullptr);
    auto platform = createNativePlatform();
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    QCOMPARE(platform->desktopRoot(), desktop + "/KestrelStation");
}

namespace {
class StubPlatform : public Platform {
public:
    QString executableDir() const override { return "/stub"; }
    QStringList clientConfigCandidates() const override { return {}; }
    QString adminConfigPath() const override { return "/stub/admin.json"; }
    QString stationDataDir() const override { return {}; }
    QStringList sevenZipCandidates() const override { return {}; }
    QString desktopRoot() const override { return {}; }
    QString tempDir() const override { return {}; }
    QString joinPath(const QString& a, const QString& b) const override { return a + "|" + b; }
    bool openFolder(const QString&) override { return false; }
    bool openUrl(const QString&) override { return false; }
    QCoro::Task<QStringList> pickImages(const QString&, bool) override { co_return {}; }
    QCoro::Task<std::optional<QString>> pickFolder(const QString&) override { co_return std::nullopt; }
};
}  // namespace

void NativePlatformTest::currentCanBeReplaced() {
    Platform& native = Platform::current();
    QCOMPARE(native.executableDir(), QCoreApplication::applicationDirPath());
    StubPlatform stub;
    Platform::setCurrent(&stub);
    QCOMPARE(&Platform::current(), static_cast<Platform*>(&stub));
    // Defaults of the added members stay harmless for a fake.
    QCOMPARE(stub.adminConfigCandidates(), QStringList({"/stub/admin.json"}));
    QVERIFY(!stub.startDetached("/bin/true", {}));
    Platform::setCurrent(nullptr);
    QCOMPARE(&Platform::current(), &native);
}

void NativePlatformTest::openUrlRefusesNonWebAddresses_data() {
    QTest::addColumn<QString>("url");
    QTest::newRow("empty") << "";
    QTest::newRow("file") << "file:///etc/passwd";
    QTest::newRow("relative") << "example.com/video";
    QTest::newRow("other scheme") << "javascript:alert(1)";
    QTest::newRow("option-like") << "--help";
    QTest::newRow("no host") << "https:///path";
}

void NativePlatformTest::openUrlRefusesNonWebAddresses() {
    QFETCH(QString, url);
    auto platform = createNativePlatform();
    QVERIFY(!platform->openUrl(url));
}

void NativePlatformTest::sanitizeName() {
    QCOMPARE(Platform::sanitizeName(QStringLiteral("合集: 1/2 <终>")), QStringLiteral("合集_ 1_2 _终_"));
}

QTEST_MAIN(NativePlatformTest)
#include "native_platform_test.moc"
