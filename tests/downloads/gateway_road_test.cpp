// The whole road against the real gateway and its demo station, in-process,
// with real 7-Zip: sign in, download a three-volume pack, unpack it, take the
// other variant from the volume cache, and find both again after a restart.
#include "../gateway/gateway_fixture.h"
#include "account/session.h"
#include "catalog/catalog.h"
#include "context/app_context.h"
#include "downloads/download_history.h"
#include "downloads/download_queue.h"
#include "downloads/job.h"
#include "model/downloaded_item.h"
#include "support/test_env.h"

#include <QDirIterator>
#include <QtTest>

using namespace kestrel;
using namespace kestrel::test;

namespace {
// Hands back a copy, so the result does not depend on the catalog keeping its list. An unknown id
// gives nullopt, which the caller has to check before dereferencing.
std::optional<Pack> packNamed(const Catalog& catalog, const QString& id)
{
    for (const auto& p : catalog.packs())
        if (p->id == id)
            return *p;
    return std::nullopt;
}

// Counts at every depth but takes no directories, and no hidden files either, since QDir::Files
// alone leaves them out. A folder that does not exist counts 0, so a wrongly read path fails the
// check for more than 0.
int filesUnder(const QString& folder)
{
    int count = 0;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}
}  // namespace

class GatewayRoadTest : public QObject {
    Q_OBJECT
private slots:
    void memberDownloadsUnpacksAndReusesTheCache()
    {
        // Either program name will do. The skip comes before the gateway is started, so a machine
        // without 7-Zip reports a skipped test, not a failed one.
        if (QStandardPaths::findExecutable("7zz").isEmpty() && QStandardPaths::findExecutable("7z").isEmpty())
            QSKIP("7-Zip is not installed");
        gw::test::GatewayFixture gateway;
        QString error;
        QVERIFY2(gateway.start(&error), qPrintable(error));
        TestEnv env;
        env.writeCloudConfig(QString::fromStdString(gateway.base()), Json{{"enabled", true}});

        QString firstFolder;
        {
            // This context ends with the block, before the second one is built. env outlives both,
            // so whatever the restarted context finds must have come from disk.
            AppContext context;
            const Services s = context.services();
            run(s.session.login(QStringLiteral("demo_member"), QStringLiteral("member123"), false));
            run(s.catalog.loadCloudCatalog());
            const auto pc = packNamed(s.catalog, QStringLiteral("pk-starfall-pc"));
            const auto mobile = packNamed(s.catalog, QStringLiteral("pk-starfall-mobile"));
            QVERIFY(pc && mobile);

            const QString first = run(s.downloads.download(*pc, std::nullopt));
            QVERIFY2(first.startsWith(QStringLiteral("下载完成并已自动解压到桌面：")), qPrintable(first));
            // The folder is whatever follows the first full-width colon: "…桌面：/d/x" gives "/d/x".
            // The prefix check above guarantees that the colon is there.
            firstFolder = first.mid(first.indexOf(u'：') + 1);
            QVERIFY(filesUnder(firstFolder) > 0);

            // The second variant's volumes come from the first one's cache.
            bool copied = false;
            // Latches: once a signal has shown the job copying, the flag stays true whatever the
            // job looks like at the end. The pack id is compared because the first download's job
            // may still be in front when a signal arrives.
            auto watch = [&] {
                const auto& jobs = s.downloads.jobs();
                if (!jobs.empty() && jobs.front()->pack.id == mobile->id && jobs.front()->copying)
                    copied = true;
            };
            QObject::connect(&s.downloads, &DownloadQueue::changed, &s.downloads, watch);
            QObject::connect(&s.downloads, &DownloadQueue::jobProgress, &s.downloads, watch);
            const QString second = run(s.downloads.download(*mobile, std::nullopt));
            QVERIFY2(second.startsWith(QStringLiteral("下载完成并已自动解压到桌面：")), qPrintable(second));
            QVERIFY(copied);
            QCOMPARE(s.downloadHistory.downloadedItems().size(), size_t(2));
        }

        // A new run finds both in the history.
        AppContext restarted;
        DownloadHistory& history = restarted.services().downloadHistory;
        // Nobody signs in on this run, so the history has to load without a session. A record
        // whose export folder is gone is skipped on load, so two records also mean two folders
        // still in place.
        run(history.loadDownloadedItems());
        QCOMPARE(history.downloadedItems().size(), size_t(2));
        for (const auto& item : history.downloadedItems())
            QCOMPARE(item->extractionState, QStringLiteral("complete"));
    }
};

QTEST_GUILESS_MAIN(GatewayRoadTest)
#include "gateway_road_test.moc"
