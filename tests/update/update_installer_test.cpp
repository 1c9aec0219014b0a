// The Linux hand-off with a real installer built from this tree (CPack's
// self-extracting archive): unpacked over a client in a temporary folder
// whose path holds an apostrophe and spaces, the new client started only
// when the installer succeeded, installer and script removed either way.
#include "support/fake_http_server.h"
#include "support/test_env.h"
#include "update/installer_handoff.h"
#include "update/update_files.h"
#include "update_fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <csignal>

using namespace kestrel;
using namespace kestrel::test;

namespace {

void write(const QString& path, const QByteArray& bytes, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    if (executable)
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Processes running the given executable (the restarted client).
QList<qint64> processesOf(const QString& executable)
{
    QList<qint64> found;
    const QString wanted = QFileInfo(executable).canonicalFilePath();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        if (!exe.isEmpty() && exe == wanted)
            found << pid;
    }
    return found;
}

// Ends the client the script started, whatever the test's outcome.
struct StartedClient {
    QString executable;
    ~StartedClient()
    {
        for (qint64 pid : processesOf(executable))
            ::kill(pid_t(pid), SIGTERM);
    }
};

}  // namespace

class UpdateInstallerTest : public QObject {
    Q_OBJECT
private slots:
    void installsAndRestartsOnlyOnSuccess_data()
    {
        QTest::addColumn<bool>("broken");
        QTest::newRow("installer succeeds") << false;
        QTest::newRow("installer fails (cut short)") << true;
    }
    void installsAndRestartsOnlyOnSuccess()
    {
        QFETCH(bool, broken);
        const QString built = QStringLiteral(KESTREL_TEST_INSTALLER);
        if (!QFileInfo::exists(built))
            QSKIP("no installer built (ctest builds it first: update_installer_build)");

        TestEnv env;
        FakeHttpServer gateway;
        gateway.json("GET", "/catalog", 200, "{\"packs\":[]}");
        UpdatePlatform platform(env.root());
        const QString prefix = env.root() + "/it's my client";
        platform.client = prefix + "/kestrel_station";
        platform.temp = env.root() + "/temp dir";
        platform.reallyStart = true;
        Platform::setCurrent(&platform);
        StartedClient started{platform.client};

        // The client as it is before the update: a stand-in that would leave a
        // trace if it were started, and the user's configuration beside it.
        const QString trace = env.root() + "/trace.txt";
        write(platform.client, "#!/bin/sh\necho old >> '" + trace.toUtf8() + "'\n", true);
        const QByteArray config = QByteArray::fromStdString(
            Json{{"api_mode", "cloud"}, {"gateway_url", gateway.baseUrl().toStdString()}}.dump());
        write(prefix + "/data/client_config.json", config);
        qputenv("USERPROFILE", (env.root() + "/home").toUtf8());
        qputenv("XDG_DATA_HOME", (env.root() + "/xdg").toUtf8());

        QVERIFY(QDir().mkpath(updateFolder()));
        const QString installer = updateInstallerFile(QStringLiteral("0.10.50"));
        QByteArray bytes = readAll(built);
        QVERIFY(bytes.size() > 100000);
        if (broken)
            bytes.truncate(bytes.size() * 2 / 3);
        write(installer, bytes);

        const QString script = startInstallerHandOff(installer);
        QCOMPARE(platform.started.size(), std::size_t(1));
        // The script removes the installer, then itself, as its last steps.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(script), 120000);
        QVERIFY(!QFile::exists(installer));

        if (!broken) {
            QCOMPARE(readAll(platform.client).left(4), QByteArray("\x7f"
                                                                  "ELF"));
            QVERIFY(QFileInfo(prefix + "/data/app.so").isFile());
            QVERIFY(QFileInfo(prefix + "/data/libkestrel_core.so").isFile());
            QCOMPARE(readAll(prefix + "/data/client_config.json"), config);
            // The new client came up and asked its gateway for the catalogue.
            QTRY_VERIFY_WITH_TIMEOUT(gateway.count("GET", "/catalog") >= 1, 60000);
        } else {
            QTest::qWait(3000);
            QVERIFY(gateway.requests().empty());
            QVERIFY(processesOf(platform.client).isEmpty());
        }
        QVERIFY(!QFile::exists(trace));  // the old client was never started again
        Platform::setCurrent(nullptr);
    }
};

QTEST_GUILESS_MAIN(UpdateInstallerTest)
#include "update_installer_test.moc"
