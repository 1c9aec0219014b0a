// The whole road against the real gateway and its demo station, in-process,
// with real 7-Zip: sign in, download a three-volume pack, unpack it, take the
// other variant from the volume cache, and find both again after a restart.
#include "../gateway/gateway_fixture.h"
#include "core/store.h"
#include "downloads/downloaded_item.h"
#include "downloads/job.h"
#include "support/test_env.h"

#include <QDirIterator>
#include <QtTest>

using namespace kestrel;
using namespace kestrel::test;

namespace {
std::optional<Pack> packNamed(const Store& store, const QString& id)
{
    for (const auto& p : store.packs)
        if (p->id == id)
            return *p;
    return std::nullopt;
}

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
        if (QStandardPaths::findExecutable("7zz").isEmpty() && QStandardPaths::findExecutable("7z").isEmpty())
            QSKIP("7-Zip is not installed");
        gw::test::GatewayFixture gateway;
        QString error;
        QVERIFY2(gateway.start(&error), qPrintable(error));
        TestEnv env;
        env.writeCloudConfig(QString::fromStdString(gateway.base()), Json{{"enabled", true}});

        QString firstFolder;
        {
            Store store;
            run(store.login(QStringLiteral("demo_member"), QStringLiteral("member123"), false));
            run(store.loadCloudCatalog());
            const auto pc = packNamed(store, QStringLiteral("pk-starfall-pc"));
            const auto mobile = packNamed(store, QStringLiteral("pk-starfall-mobile"));
            QVERIFY(pc && mobile);

            const QString first = run(store.download(*pc, std::nullopt));
            QVERIFY2(first.startsWith(QStringLiteral("下载完成并已自动解压到桌面：")), qPrintable(first));
            firstFolder = first.mid(first.indexOf(u'：') + 1);
            QVERIFY(filesUnder(firstFolder) > 0);

            // The second variant's volumes come from the first one's cache.
            bool copied = false;
            auto watch = [&] {
                if (!store.jobs.empty() && store.jobs.front()->pack.id == mobile->id && store.jobs.front()->copying)
                    copied = true;
            };
            QObject::connect(&store, &Store::changed, &store, watch);
            QObject::connect(&store, &Store::jobProgress, &store, watch);
            const QString second = run(store.download(*mobile, std::nullopt));
            QVERIFY2(second.startsWith(QStringLiteral("下载完成并已自动解压到桌面：")), qPrintable(second));
            QVERIFY(copied);
            QCOMPARE(store.downloadedItems.size(), size_t(2));
        }

        // A new run finds both in the history.
        Store restarted;
        run(restarted.loadDownloadedItems());
        QCOMPARE(restarted.downloadedItems.size(), size_t(2));
        for (const auto& item : restarted.downloadedItems)
            QCOMPARE(item->extractionState, QStringLiteral("complete"));
    }
};

QTEST_GUILESS_MAIN(GatewayRoadTest)
#include "gateway_road_test.moc"
