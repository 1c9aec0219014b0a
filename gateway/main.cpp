// kestrel_gateway: the station's HTTP/JSON service.
#include "auth/credentials.h"
#include "demo/demo_seed.h"
#include "gateway_server.h"
#include "storage/storage.h"

#include <QCoreApplication>
#include <QDir>
#include <csignal>
#include <cstdio>
#include <pthread.h>

using namespace kestrel::gw;

namespace {

// Keeps only a hash of the administrator set-up credential.
void rememberAdminSetupKey(Storage &storage, const QString &key)
{
    if (key.isEmpty())
        return;
    SettingStore &settings = storage.settings();
    const auto stored = settings.setting(QStringLiteral("admin_setup_key_hash"));
    if (stored && verifyPassword(*stored, key))
        return;
    settings.setSetting(QStringLiteral("admin_setup_key_hash"), hashPassword(key));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const OptionsResult parsed = parseOptions(app.arguments().mid(1));
    if (!parsed.options) {
        std::fprintf(stderr, "kestrel_gateway: %s\n%s", qPrintable(parsed.error), qPrintable(usageText()));
        return 2;
    }
    const GatewayOptions &options = *parsed.options;
    if (options.help) {
        std::fputs(qPrintable(usageText()), stdout);
        return 0;
    }

    const QString dataDir = options.effectiveDataDir();
    if (!QDir().mkpath(dataDir) || !QDir().mkpath(dataDir + QStringLiteral("/media"))) {
        std::fprintf(stderr, "kestrel_gateway: cannot create the data folder %s\n", qPrintable(dataDir));
        return 1;
    }

    DatabaseConfig dbConfig = DatabaseConfig::sqlite(options.effectiveDbFile());
    if (!options.postgresDsn.isEmpty()) {
        QString error;
        const auto pg = DatabaseConfig::postgres(options.postgresDsn, &error);
        if (!pg) {
            std::fprintf(stderr, "kestrel_gateway: %s\n", qPrintable(error));
            return 2;
        }
        dbConfig = *pg;
    }

    // Signals are taken by one waiting thread; the serving threads never see them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        Storage storage(dbConfig);
        storage.open();
        rememberAdminSetupKey(storage, options.adminSetupKey);
        if (options.demo) {
            demo::seedDemo(storage, dataDir + QStringLiteral("/media"), options.archivePassword);
            std::printf("demo station seeded (demo accounts: see gateway/README.md)\n");
        }

        GatewayServer server(storage, options);
        QString error;
        if (!server.start(&error)) {
            std::fprintf(stderr, "kestrel_gateway: %s\n", qPrintable(error));
            return 1;
        }
        std::printf("kestrel_gateway listening on http://%s:%d\n", qPrintable(options.host), server.port());
        if (server.tlsPort() > 0)
            std::printf("kestrel_gateway listening on https://%s:%d\n", qPrintable(options.host), server.tlsPort());
        std::printf("kestrel_gateway file host on http://%s:%d\n", qPrintable(options.host), server.filesPort());
        std::fflush(stdout);

        std::thread waiter([&server, stopSignals] {
            int received = 0;
            sigwait(&stopSignals, &received);
            server.stop();
        });
        server.wait();
        // The listeners may also end on their own; wake the waiter then.
        pthread_kill(waiter.native_handle(), SIGTERM);
        waiter.join();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kestrel_gateway: %s\n", e.what());
        return 1;
    }
    return 0;
}
