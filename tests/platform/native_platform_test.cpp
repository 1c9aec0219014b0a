// The native platform as it runs here (Linux): environment-driven locations,
// the process-wide instance, and what openUrl refuses before starting anything.
#include "platform/platform.h"
#include "platform/ui/file_dialog_pickers.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QtTest>

using namespace kestrel;

namespace {
// Sets or clears an environment variable for one test and restores it after.
class EnvGuard {
public:
    // The old state is read in the initializer list, before the body changes the variable; reading
    // it later would save the test's own value.
    EnvGuard(const char* name, const QByteArray* value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name))
    {
        // A null pointer means clear the variable. A pointer to an empty array would set it to an
        // empty value instead.
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~EnvGuard()
    {
        // qgetenv returns an empty array for an unset variable too, so the flag decides between
        // restoring and unsetting.
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name has to outlive the guard; the string literals passed
    // here do.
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
    void pickersAnswerWithoutNestedLoop_data();
    void pickersAnswerWithoutNestedLoop();
};

// Pins the paths built from the two variables and from the folder of the executable. The expected
// values use Linux names such as 7zz and /bin/sh.
void NativePlatformTest::locationsFollowEnvironment()
{
    const QByteArray profile = "/tmp/kestrel profile";
    const QByteArray xdg = "/tmp/xdg-data";
    // Both guards last until the end of the test, so the values hold when the platform is created
    // and during each later call.
    EnvGuard p("USERPROFILE", &profile);
    EnvGuard x("XDG_DATA_HOME", &xdg);
    auto platform = createNativePlatform();
    const QString exeDir = QCoreApplication::applicationDirPath();
    QCOMPARE(platform->executableDir(), exeDir);
    QCOMPARE(platform->desktopRoot(), QString("/tmp/kestrel profile/Desktop/KestrelStation"));
    QCOMPARE(platform->stationDataDir(), QString("/tmp/xdg-data/KestrelStation/data"));
    // Order matters in a candidate list: the file beside the executable comes before the ones in
    // the station data folder.
    QCOMPARE(platform->clientConfigCandidates(),
             QStringList({exeDir + "/data/client_config.json", "/tmp/xdg-data/KestrelStation/data/client_config.json",
                          "/tmp/xdg-data/KestrelStation/data/cloud_test.json"}));
    QCOMPARE(platform->adminConfigPath(), exeDir + "/data/admin_config.json");
    QCOMPARE(platform->adminConfigCandidates().first(), platform->adminConfigPath());
    QCOMPARE(platform->sevenZipCandidates().first(), exeDir + "/data/7zip/7zz");
    // Slashes at the seam collapse into one, while the leading slash that makes the path absolute
    // stays.
    QCOMPARE(platform->joinPath("/a/", "/b"), QString("/a/b"));
    QCOMPARE(platform->tempDir(), QDir::tempPath());
    QCOMPARE(platform->executablePath(), QCoreApplication::applicationFilePath());
    QCOMPARE(platform->handOffScriptName(), QString("install_kestrel_update.sh"));
    QCOMPARE(platform->handOffCommand("/t/s.sh"), QStringList({"/bin/sh", "/t/s.sh"}));
}

void NativePlatformTest::desktopRootFallsBackToDesktopFolder()
{
    // Clears the variable, so the desktop folder has to come from QStandardPaths instead of the
    // profile path used in the test above.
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
    // The bar is no path separator, so a result of this stub cannot be mistaken for a real joined
    // path.
    QString joinPath(const QString& a, const QString& b) const override { return a + "|" + b; }
    bool openFolder(const QString&) override { return false; }
    bool openUrl(const QString&) override { return false; }
    // co_return makes this a coroutine that finishes without waiting on anything, with an empty
    // list as if nothing had been picked.
    QCoro::Task<QStringList> pickImages(const QString&, bool) override { co_return {}; }
    QCoro::Task<std::optional<QString>> pickFolder(const QString&, const QString&) override { co_return std::nullopt; }
};
}  // namespace

// Swaps the process-wide platform for a stub and back, checking identity by address and not by
// equal answers.
void NativePlatformTest::currentCanBeReplaced()
{
    // Taken before the swap, so the last check can show that the same native object returns and
    // not a newly made one.
    Platform& native = Platform::current();
    QCOMPARE(native.executableDir(), QCoreApplication::applicationDirPath());
    StubPlatform stub;
    Platform::setCurrent(&stub);
    QCOMPARE(&Platform::current(), static_cast<Platform*>(&stub));
    // Defaults of the added members stay harmless for a fake.
    QCOMPARE(stub.adminConfigCandidates(), QStringList({"/stub/admin.json"}));
    QVERIFY(!stub.startDetached("/bin/true", {}));
    // Must run before the stub goes out of scope, since the process-wide pointer refers to this
    // local object.
    Platform::setCurrent(nullptr);
    QCOMPARE(&Platform::current(), &native);
}

// Each row breaks the web address rule in its own way: no text, another scheme, no scheme at all,
// or https with an empty host.
void NativePlatformTest::openUrlRefusesNonWebAddresses_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("empty") << "";
    QTest::newRow("file") << "file:///etc/passwd";
    QTest::newRow("relative") << "example.com/video";
    QTest::newRow("other scheme") << "javascript:alert(1)";
    QTest::newRow("option-like") << "--help";
    QTest::newRow("no host") << "https:///path";
}

void NativePlatformTest::openUrlRefusesNonWebAddresses()
{
    QFETCH(QString, url);
    auto platform = createNativePlatform();
    // A false return is the whole contract here; unlike openProductVideoUrl, a refusal is not
    // expected to throw.
    QVERIFY(!platform->openUrl(url));
}

void NativePlatformTest::sanitizeName()
{
    // The colon, the slash and both angle brackets each become one underscore. Blanks and Chinese
    // characters stay, so the name keeps its length.
    QCOMPARE(Platform::sanitizeName(QStringLiteral("合集: 1/2 <终>")), QStringLiteral("合集_ 1_2 _终_"));
}

namespace {
// Finds the dialog from outside, as the picker gives the test no handle to it. Hidden dialogs are
// skipped, because a closed one may still exist until it is deleted. Returns null when none is
// showing.
QFileDialog* openFileDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
            return d;
    }
    return nullptr;
}
}  // namespace

// Covers each pairing of picker kind and answer, so one test body serves four rows.
void NativePlatformTest::pickersAnswerWithoutNestedLoop_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<bool>("accept");
    QTest::newRow("folder chosen") << true << true;
    QTest::newRow("folder cancelled") << true << false;
    QTest::newRow("images chosen") << false << true;
    QTest::newRow("images cancelled") << false << false;
}

// The picker is driven from outside while the coroutine waits: the test itself
// runs the only event loop, so a nested exec() would never let it get here.
void NativePlatformTest::pickersAnswerWithoutNestedLoop()
{
    QFETCH(bool, folder);
    QFETCH(bool, accept);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Listed in alphabetical order, because the sorted result is compared with this list directly.
    const QStringList images{dir.filePath("a.png"), dir.filePath("b.jpg")};
    for (const auto& path : images) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // The folder picker opens where it is told, not at the working folder.
    const QString start = dir.filePath("last chosen");
    QVERIFY(QDir().mkpath(start));
    // Installed before the platform is created and used, so that the pick calls below open a
    // QFileDialog the test can find and drive.
    setNativePickers(createFileDialogPickers());
    auto platform = createNativePlatform();

    bool done = false;
    std::optional<QString> pickedFolder;
    QStringList pickedImages;
    // The coroutine reaches its captures through the lambda object, so the lambda needs a name and
    // must outlive the task; a temporary would be gone after the first suspension.
    auto run = [&]() -> QCoro::Task<> {
        if (folder)
            pickedFolder = co_await platform->pickFolder(QStringLiteral("选择下载位置"), start);
        else
            pickedImages = co_await platform->pickImages(QStringLiteral("选择图片"), true);
        done = true;
    };
    // A QCoro task starts running at once and stops at its co_await. Keeping the task holds on to
    // the coroutine until the test ends.
    auto task = run();

    QFileDialog* dialog = nullptr;
    // The assignment inside the condition is repeated on each poll, so the pointer is set as soon
    // as the dialog shows.
    QTRY_VERIFY((dialog = openFileDialog()) != nullptr);
    QCOMPARE(dialog->windowTitle(), folder ? QStringLiteral("选择下载位置") : QStringLiteral("选择图片"));
    if (folder)
        QCOMPARE(dialog->directory().absolutePath(), start);
    // The coroutine must still be waiting while the dialog is open and unanswered.
    QVERIFY(!done);
    // Leaves the start folder for its parent, where the two image files lie and which is also the
    // folder to be chosen.
    dialog->setDirectory(dir.path());
    // Several files are named in one string, each in double quotes, the form the file name field
    // of QFileDialog uses for a multiple choice.
    if (folder)
        dialog->selectFile(dir.path());
    else
        dialog->selectFile("\"a.png\" \"b.jpg\"");
    if (accept)
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog hides accept()
    else
        dialog->reject();
    // The answer reaches the coroutine through the event loop, so it need not be there right after
    // accept or reject.
    QTRY_VERIFY(done);

    if (folder) {
        // Cancelling gives an empty optional, not an empty path.
        QCOMPARE(pickedFolder.has_value(), accept);
        if (accept)
            QCOMPARE(*pickedFolder, dir.path());
    } else {
        // The order in which the dialog reports the files is not part of the check, so a sorted
        // copy is compared. Cancelling must give an empty list.
        QStringList sorted = pickedImages;
        sorted.sort();
        QCOMPARE(sorted, accept ? images : QStringList());
    }
    // The dialog has to be gone before the next row, or openFileDialog could find the old one
    // there.
    QTRY_VERIFY(openFileDialog() == nullptr);
}

QTEST_MAIN(NativePlatformTest)
#include "native_platform_test.moc"
