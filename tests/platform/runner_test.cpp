// kestrel_station end to end: a copy of the runner beside data/app.so in a
// temporary folder, with a stand-in app library or none.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The runner is tested as a separate process, through its exit code and its standard output alone.
class RunnerTest : public QObject {
    Q_OBJECT
private slots:
    void exitCodes_data();
    void exitCodes();
};

void RunnerTest::exitCodes_data()
{
    // An empty string means that no library is placed, and "garbage" is a keyword for a file that
    // isn't one.
    QTest::addColumn<QString>("library");  // what lands as data/app.so
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    QTest::newRow("shown after entry, closed -> 0")
        << KESTREL_FAKE_APP << "ok" << 0 << "entry visible=0 args=[a b][中文]\nshown title=kestrel_station\n";
    QTest::newRow("entry fails -> 1, nothing shown")
        << KESTREL_FAKE_APP << "fail" << 1 << "entry visible=0 args=[a b][中文]\n";
    QTest::newRow("no entry -> 1") << KESTREL_NO_ENTRY_LIB << "ok" << 1 << "";
    QTest::newRow("not a library -> 1") << "garbage"
                                        << "ok" << 1 << "";
    QTest::newRow("no library -> 1") << ""
                                     << "ok" << 1 << "";
}

void RunnerTest::exitCodes()
{
    QFETCH(QString, library);
    QFETCH(QString, mode);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath("data"));
    const QString runner = dir.filePath("kestrel_station");
    // The runner is copied so that data/app.so can lie beside it; each row gets its own folder.
    QVERIFY(QFile::copy(KESTREL_RUNNER, runner));
    const QString app = dir.filePath("data/app.so");
    if (library == "garbage") {
        QFile f(app);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not an ELF file");
    } else if (!library.isEmpty()) {
        QVERIFY(QFile::copy(library, app));
    }

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The runner opens a window, so it needs a platform plugin that works without a display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("KESTREL_FAKE_APP_MODE", mode);
    process.setProcessEnvironment(env);
    process.start(runner, {"a b", QStringLiteral("中文")});
    QVERIFY(process.waitForFinished(30000));
    // The exit code means something only after a normal exit, so a crash has to be ruled out
    // first.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()), output);
}

QTEST_GUILESS_MAIN(RunnerTest)
#include "runner_test.moc"
