// kestrel_gateway: the station's HTTP/JSON service.
#include "admin/setup_key.h"
#include "auth/credentials.h"
#include "demo/demo_release.h"
#include "demo/demo_seed.h"
#include "gateway_server.h"
#include "netdisk/share_link.h"
#include "orders/refund_list.h"
#include "storage/storage.h"

#include <QCoreApplication>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <csignal>
#include <optional>
#include <cstdio>
#include <pthread.h>

using namespace kestrel::gw;

namespace {

// The database named by --data-dir / --db / --postgres of a command.
std::optional<DatabaseConfig> commandDatabase(const GatewayOptions& options, const char* command)
{
    if (!options.postgresDsn.isEmpty()) {
        QString error;
        const auto pg = DatabaseConfig::postgres(options.postgresDsn, &error);
        if (!pg)
            std::fprintf(stderr, "kestrel_gateway %s: %s\n", command, qPrintable(error));
        return pg;
    }
    if (!QFileInfo::exists(options.effectiveDbFile())) {
        std::fprintf(stderr, "kestrel_gateway %s: no database at %s\n", command, qPrintable(options.effectiveDbFile()));
        return std::nullopt;
    }
    return DatabaseConfig::sqlite(options.effectiveDbFile());
}

// The field of `options` that a command's database option sets, if `arg` is one.
QString* databaseOption(GatewayOptions& options, const QString& arg)
{
    return arg == QLatin1String("--data-dir")   ? &options.dataDir
           : arg == QLatin1String("--db")       ? &options.dbFile
           : arg == QLatin1String("--postgres") ? &options.postgresDsn
                                                : nullptr;
}

// Tabs and line breaks inside a field would break the line format.
QString oneLine(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char(' ');
    }
    return out.isEmpty() ? QStringLiteral("-") : out;
}

// `kestrel_gateway audit [--limit N] [--data-dir DIR | --db FILE | --postgres DSN]`:
// the newest N (default 50) rows of the administrators' audit log, oldest
// first, one tab-separated line each: time, administrator, action, target,
// address, summary ("-" for an empty field).
int listAudit(const QStringList& args)
{
    GatewayOptions options;
    int limit = 50;
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == QLatin1String("--limit") && i + 1 < args.size()) {
            bool ok = false;
            limit = args[++i].toInt(&ok);
            if (ok && limit >= 1 && limit <= 100000)
                continue;
        } else {
            QString* value = databaseOption(options, arg);
            if (value && i + 1 < args.size() && !args[i + 1].isEmpty()) {
                *value = args[++i];
                continue;
            }
        }
        std::fprintf(stderr,
                     "usage: kestrel_gateway audit [--limit N] [--data-dir DIR | --db FILE | --postgres DSN]\n");
        return 2;
    }
    const auto dbConfig = commandDatabase(options, "audit");
    if (!dbConfig)
        return 1;
    try {
        Storage storage(*dbConfig);
        storage.open();
        for (const AuditEntry& e : storage.admins().auditLog(limit)) {
            const QString line = QStringList{e.at, oneLine(e.adminName), oneLine(e.action), oneLine(e.target),
                                             oneLine(e.address), oneLine(e.summary)}
                                     .join(QLatin1Char('\t'));
            std::printf("%s\n", line.toUtf8().constData());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrel_gateway audit: %s\n", e.what());
        return 1;
    }
    return 0;
}

// `kestrel_gateway pay ORDER_ID [--gateway URL]`: asks the running
// gateway's payment stand-in to pay an order, which then confirms it to the
// gateway as the outside service would.
int payOrder(const QStringList& args)
{
    QString orderId;
    QString gateway = QStringLiteral("http://127.0.0.1:8787");
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--gateway") && i + 1 < args.size())
            gateway = args[++i];
        else if (orderId.isEmpty() && !args[i].startsWith(QLatin1String("--")))
            orderId = args[i];
        else {
            std::fprintf(stderr, "usage: kestrel_gateway pay ORDER_ID [--gateway URL]\n");
            return 2;
        }
    }
    static const QRegularExpression idPattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9]{1,64}")));
    if (!idPattern.match(orderId).hasMatch()) {
        std::fprintf(stderr, "kestrel_gateway pay: an order number (letters and digits) is needed\n");
        return 2;
    }
    while (gateway.endsWith(QLatin1Char('/')))
        gateway.chop(1);
    httplib::Client client(gateway.toStdString());
    client.set_read_timeout(30, 0);
    const std::string path = "/pay/orders/" + orderId.toStdString() + "/confirm";
    const auto answer = client.Post(path.c_str(), "{}", "application/json");
    if (!answer) {
        std::fprintf(stderr, "kestrel_gateway pay: %s: %s\n", qPrintable(gateway),
                     httplib::to_string(answer.error()).c_str());
        return 1;
    }
    const auto json = nlohmann::json::parse(answer->body, nullptr, false);
    const std::string message = json.is_object() && json.contains("message") && json["message"].is_string()
                                    ? json["message"].get<std::string>()
                                    : answer->body;
    std::printf("%s\n", message.c_str());
    // The payment went through but bought nothing: say so in a line scripts can find.
    if (json.is_object() && json.contains("refund_due") && json["refund_due"] == true)
        std::printf("refund due: %s\n", qPrintable(orderId));
    return answer->status == 200 ? 0 : 1;
}

// `kestrel_gateway refunds [--data-dir DIR | --db FILE | --postgres DSN]`:
// lists the paid orders that granted nothing, one line each (refundLine()).
int listRefunds(const QStringList& args)
{
    GatewayOptions options;
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        QString* value = databaseOption(options, arg);
        if (!value || i + 1 >= args.size() || args[i + 1].isEmpty()) {
            std::fprintf(stderr, "usage: kestrel_gateway refunds [--data-dir DIR | --db FILE | --postgres DSN]\n");
            return 2;
        }
        *value = args[++i];
    }
    const auto dbConfig = commandDatabase(options, "refunds");
    if (!dbConfig)
        return 1;
    try {
        Storage storage(*dbConfig);
        storage.open();
        for (const QString& line : refundLines(storage))
            std::printf("%s\n", line.toUtf8().constData());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrel_gateway refunds: %s\n", e.what());
        return 1;
    }
    return 0;
}

// `kestrel_gateway netdisk add FILE [--code CODE] [--share-host HOST]
// [--data-dir DIR | --db FILE | --postgres DSN]`: copies FILE into the
// netdisk stand-in (<data dir>/netdisk), shares it and prints the share link
// with its code in the query, as the netdisk's share page hands it out.
int netdiskAdd(const QStringList& args)
{
    GatewayOptions options;
    QString file;
    QString code;
    bool ok = args.value(0) == QLatin1String("add");
    for (int i = 1; ok && i < args.size(); ++i) {
        const QString& arg = args[i];
        const bool hasValue = i + 1 < args.size() && !args[i + 1].isEmpty();
        if (arg == QLatin1String("--code") && hasValue)
            code = args[++i];
        else if (arg == QLatin1String("--share-host") && hasValue)
            options.shareHost = args[++i];
        else if (QString* value = databaseOption(options, arg); value && hasValue)
            *value = args[++i];
        else if (file.isEmpty() && !arg.startsWith(QLatin1String("--")))
            file = arg;
        else
            ok = false;
    }
    if (!ok || file.isEmpty()) {
        std::fprintf(stderr, "usage: kestrel_gateway netdisk add FILE [--code CODE] [--share-host HOST]\n"
                             "                       [--data-dir DIR | --db FILE | --postgres DSN]\n");
        return 2;
    }
    if (!code.isEmpty() && !validAccessCode(code)) {
        std::fprintf(stderr, "kestrel_gateway netdisk: the code must be 1 to 32 letters or digits\n");
        return 2;
    }
    if (!validShareHost(options.shareHost)) {
        std::fprintf(stderr, "kestrel_gateway netdisk: --share-host needs a host name (no scheme, port or path)\n");
        return 2;
    }
    // A fresh data folder gets its database here, as the gateway would make it.
    if (options.postgresDsn.isEmpty() && options.dbFile.isEmpty() && !QDir().mkpath(options.effectiveDataDir())) {
        std::fprintf(stderr, "kestrel_gateway netdisk: cannot create %s\n", qPrintable(options.effectiveDataDir()));
        return 1;
    }
    DatabaseConfig dbConfig = DatabaseConfig::sqlite(options.effectiveDbFile());
    if (!options.postgresDsn.isEmpty()) {
        const auto pg = commandDatabase(options, "netdisk");
        if (!pg)
            return 1;
        dbConfig = *pg;
    }
    try {
        Storage storage(dbConfig);
        storage.open();
        QString error;
        const auto share = addNetdiskFile(storage, QDir(options.effectiveDataDir()).filePath(QStringLiteral("netdisk")),
                                          file, code, &error);
        if (!share) {
            std::fprintf(stderr, "kestrel_gateway netdisk: %s\n", qPrintable(error));
            return 1;
        }
        std::printf("%s\n", qPrintable(shareAddress(options.shareHost, share->shareId, share->accessCode)));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrel_gateway netdisk: %s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace

namespace {

// Request bodies and decoded pictures run to tens of MB. glibc raises its
// threshold for mapping a block each time one is freed, so later blocks of
// that size came from its heaps, which keep what is freed: the process grew
// with every upload. A fixed threshold maps them, and gives them back.
void returnLargeBlocksWhenFreed()
{
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
}

}  // namespace

int main(int argc, char** argv)
{
    returnLargeBlocksWhenFreed();
    QCoreApplication app(argc, argv);
    if (app.arguments().size() > 1 && app.arguments().at(1) == QLatin1String("pay"))
        return payOrder(app.arguments().mid(2));
    if (app.arguments().size() > 1 && app.arguments().at(1) == QLatin1String("refunds"))
        return listRefunds(app.arguments().mid(2));
    if (app.arguments().size() > 1 && app.arguments().at(1) == QLatin1String("netdisk"))
        return netdiskAdd(app.arguments().mid(2));
    if (app.arguments().size() > 1 && app.arguments().at(1) == QLatin1String("audit"))
        return listAudit(app.arguments().mid(2));
    const OptionsResult parsed = parseOptions(app.arguments().mid(1));
    if (!parsed.options) {
        std::fprintf(stderr, "kestrel_gateway: %s\n%s", qPrintable(parsed.error), qPrintable(usageText()));
        return 2;
    }
    const GatewayOptions& options = *parsed.options;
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
        if (options.demo) {
            demo::seedDemo(storage, dataDir + QStringLiteral("/media"), options.archivePassword, options.demoAdmin);
            std::printf("demo station seeded (demo accounts: see gateway/README.md)\n");
            if (const auto version = demo::seedDemoRelease(storage, dataDir + QStringLiteral("/releases")))
                std::printf("demo release %s published from %s/releases\n", qPrintable(*version), qPrintable(dataDir));
        }
        rememberAdminSetupKey(storage, options.adminSetupKey);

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
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrel_gateway: %s\n", e.what());
        return 1;
    }
    return 0;
}
