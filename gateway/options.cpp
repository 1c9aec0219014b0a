/*
 * Turns the command line into GatewayOptions and works out the paths and ports that were left
 * unset. parseOptions goes through the arguments once, stops at the first bad one with an error
 * text, and checks rules that span several options only after the loop. The effective... methods
 * are computed on each call from the stored fields, so a changed data directory also moves the
 * files that default into it.
 */
#include "options.h"

#include "netdisk/share_link.h"

#include <release_signature.h>

#include <QDir>
#include <QStandardPaths>
#include <QUrl>

namespace kestrel::gw {

QString GatewayOptions::effectiveDataDir() const
{
    // A relative path is resolved against the working directory at the time of the call, so
    // changing that directory later would change the result.
    if (!dataDir.isEmpty())
        return QDir(dataDir).absolutePath();
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/KestrelStation/gateway");
}

QString GatewayOptions::effectiveDbFile() const
{
    // QDir serves only to make the path text absolute here; the file need not exist. The key files
    // below are treated the same way.
    if (!dbFile.isEmpty())
        return QDir(dbFile).absolutePath();
    return effectiveDataDir() + QStringLiteral("/gateway.sqlite");
}

QString GatewayOptions::effectiveSigningKeyFile() const
{
    if (!signingKeyFile.isEmpty())
        return QDir(signingKeyFile).absolutePath();
    return effectiveDataDir() + QStringLiteral("/file_signing.key");
}

QString GatewayOptions::effectivePaymentKeyFile() const
{
    if (!paymentKeyFile.isEmpty())
        return QDir(paymentKeyFile).absolutePath();
    return effectiveDataDir() + QStringLiteral("/payment_notify.key");
}

int GatewayOptions::effectiveFilesPort() const
{
    // -1 means not given, while 0 is a real choice and is returned as it stands.
    if (filesPort >= 0)
        return filesPort;
    // The default 8787 gives 8788. Port 0 has no known neighbour, and 65535 + 1 would leave the
    // valid range, so both fall back to 0.
    return port == 0 || port == 65535 ? 0 : port + 1;
}

QString usageText()
{
    return QStringLiteral("usage: kestrel_gateway [--host H] [--port P] [--db FILE | --postgres DSN] [--demo | --demo-without-admin]\n"
                          "                       [--data-dir DIR] [--tls-port P --tls-cert F --tls-key F]\n"
                          "                       [--admin-setup-key KEY] [--admin-token-ttl SECONDS] [--workers N]\n"
                          "                       [--release-public-key BASE64[;BASE64]]\n"
                          "                       [--public-url URL]\n"
                          "                       [--files-port P] [--files-public-url URL] [--signing-key-file F]\n"
                          "                       [--archive-password P] [--payment-stand-in] [--payment-key-file F]\n"
                          "                       [--share-host HOST]\n"
                          "       kestrel_gateway pay ORDER_ID [--gateway URL]   (pays through the running stand-in)\n"
                          "       kestrel_gateway refunds [--data-dir DIR | --db FILE | --postgres DSN]\n"
                          "                       (paid orders that granted nothing: id, user, item, yuan, paid at)\n"
                          "       kestrel_gateway netdisk add FILE [--code CODE] [--share-host HOST]\n"
                          "                       [--data-dir DIR | --db FILE | --postgres DSN]\n"
                          "                       (puts FILE on the netdisk stand-in and prints its share link)\n"
                          "       kestrel_gateway audit [--limit N] [--data-dir DIR | --db FILE | --postgres DSN]\n"
                          "                       (administrators' actions, oldest first: time, administrator,\n"
                          "                        action, target, address, summary; tab-separated)\n"
                          "  DSN: \"host=127.0.0.1 port=5432 dbname=kestrel user=postgres [password=...]\"\n"
                          "  The admin set-up key defaults to $KESTREL_ADMIN_SETUP_KEY.\n");
}

namespace {

// Scheme and authority only: picture addresses are built on it.
bool validPublicUrl(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
           !url.host().isEmpty() && (url.path().isEmpty() || url.path() == QLatin1String("/")) && !url.hasQuery() &&
           !url.hasFragment() && url.userInfo().isEmpty();
}

std::optional<int> parsePort(const QString& text, bool allowZero)
{
    // toInt returns 0 for text that is no number, so ok is needed to tell "abc" from a genuine 0.
    bool ok = false;
    const int port = text.toInt(&ok);
    if (!ok || port < (allowZero ? 0 : 1) || port > 65535)
        return std::nullopt;
    return port;
}

}  // namespace

// Later options overwrite earlier ones of the same name. Subcommand words such as pay or audit are
// not known here and would come back as unknown arguments.
OptionsResult parseOptions(const QStringList& args)
{
    GatewayOptions o;
    // Read before the loop so that --admin-setup-key overrides the environment. That option
    // accepts an empty value, which clears a key set there.
    o.adminSetupKey = qEnvironmentVariable("KESTREL_ADMIN_SETUP_KEY");
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        // Takes the next argument as the value and moves i past it, so the loop does not see it as
        // an option. It is taken even when it begins with dashes. At the end of the list it
        // returns false and leaves the target untouched.
        auto value = [&](QString* out) -> bool {
            if (i + 1 >= args.size())
                return false;
            *out = args[++i];
            return true;
        };
        QString v;
        if (arg == QLatin1String("--demo")) {
            o.demo = true;
            // No option switches this off again, so its place among the arguments does not matter.
            o.paymentStandIn = true;
        } else if (arg == QLatin1String("--demo-without-admin")) {
            // The demo station before its first administrator (set-up demo).
            o.demo = true;
            o.paymentStandIn = true;
            // A --demo before or after this one does not bring the administrator back, as it
            // leaves demoAdmin alone.
            o.demoAdmin = false;
        } else if (arg == QLatin1String("--payment-stand-in")) {
            o.paymentStandIn = true;
        } else if (arg == QLatin1String("--payment-key-file")) {
            if (!value(&o.paymentKeyFile) || o.paymentKeyFile.isEmpty())
                return {std::nullopt, QStringLiteral("--payment-key-file needs a file")};
        } else if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            // Parsing goes on after --help, so a bad argument later in the list still returns an
            // error instead of options.
            o.help = true;
        } else if (arg == QLatin1String("--host")) {
            if (!value(&o.host) || o.host.isEmpty())
                return {std::nullopt, QStringLiteral("--host needs a value")};
        } else if (arg == QLatin1String("--port") || arg == QLatin1String("--tls-port")) {
            if (!value(&v))
                return {std::nullopt, arg + QStringLiteral(" needs a value")};
            // --port may be 0, but --tls-port may not, because 0 there stands for TLS being off.
            const auto port = parsePort(v, arg == QLatin1String("--port"));
            if (!port)
                return {std::nullopt, QStringLiteral("bad port: ") + v};
            (arg == QLatin1String("--port") ? o.port : o.tlsPort) = *port;
        } else if (arg == QLatin1String("--db")) {
            if (!value(&o.dbFile) || o.dbFile.isEmpty())
                return {std::nullopt, QStringLiteral("--db needs a file")};
        } else if (arg == QLatin1String("--postgres")) {
            if (!value(&o.postgresDsn) || o.postgresDsn.isEmpty())
                return {std::nullopt, QStringLiteral("--postgres needs a connection string")};
        } else if (arg == QLatin1String("--data-dir")) {
            if (!value(&o.dataDir) || o.dataDir.isEmpty())
                return {std::nullopt, QStringLiteral("--data-dir needs a folder")};
        } else if (arg == QLatin1String("--tls-cert")) {
            if (!value(&o.tlsCert))
                return {std::nullopt, QStringLiteral("--tls-cert needs a file")};
        } else if (arg == QLatin1String("--tls-key")) {
            if (!value(&o.tlsKey))
                return {std::nullopt, QStringLiteral("--tls-key needs a file")};
        } else if (arg == QLatin1String("--workers")) {
            bool ok = false;
            // The comma expression stores the number first and then tests ok, so the range checks
            // after it read the new value. The assignment runs only when a value was there.
            if (!value(&v) || (o.workers = v.toInt(&ok), !ok) || o.workers < 1 || o.workers > 1024)
                return {std::nullopt, QStringLiteral("--workers needs a number from 1 to 1024")};
        } else if (arg == QLatin1String("--public-url")) {
            if (!value(&o.publicUrl) || !validPublicUrl(o.publicUrl))
                return {std::nullopt, QStringLiteral("--public-url needs an address like https://station.example")};
            if (o.publicUrl.endsWith(QLatin1Char('/')))
                o.publicUrl.chop(1);
        } else if (arg == QLatin1String("--files-port")) {
            if (!value(&v))
                return {std::nullopt, arg + QStringLiteral(" needs a value")};
            const auto port = parsePort(v, true);
            if (!port)
                return {std::nullopt, QStringLiteral("bad port: ") + v};
            o.filesPort = *port;
        } else if (arg == QLatin1String("--files-public-url")) {
            if (!value(&o.filesPublicUrl) || !validPublicUrl(o.filesPublicUrl))
                return {std::nullopt, QStringLiteral("--files-public-url needs an address like https://files.example")};
            if (o.filesPublicUrl.endsWith(QLatin1Char('/')))
                o.filesPublicUrl.chop(1);
        } else if (arg == QLatin1String("--archive-password")) {
            if (!value(&o.archivePassword) || o.archivePassword.isEmpty() || o.archivePassword.size() > 128)
                return {std::nullopt, QStringLiteral("--archive-password needs a value of at most 128 characters")};
        } else if (arg == QLatin1String("--share-host")) {
            // parseShareAddress applies the same host check, so a bad name is reported at start-up
            // and does not make every address fail later.
            if (!value(&o.shareHost) || !validShareHost(o.shareHost))
                return {std::nullopt, QStringLiteral("--share-host needs a host name like share.example (no scheme, port or path)")};
        } else if (arg == QLatin1String("--signing-key-file")) {
            if (!value(&o.signingKeyFile) || o.signingKeyFile.isEmpty())
                return {std::nullopt, QStringLiteral("--signing-key-file needs a file")};
        } else if (arg == QLatin1String("--admin-token-ttl")) {
            bool ok = false;
            // 30 days are 30 * 24 * 3600 = 2592000 seconds, the limit named in the message.
            if (!value(&v) || (o.adminTokenTtlSeconds = v.toLongLong(&ok), !ok) || o.adminTokenTtlSeconds < 1 ||
                o.adminTokenTtlSeconds > 30LL * 24 * 3600)
                return {std::nullopt, QStringLiteral("--admin-token-ttl needs seconds from 1 to 2592000")};
        } else if (arg == QLatin1String("--release-public-key")) {
            // A missing value and an unreadable list both end as nullopt and share one message.
            // Giving the option again replaces the earlier keys and does not add to them.
            const auto keys = value(&v) ? release::parsePublicKeys(v.toStdString()) : std::nullopt;
            if (!keys || keys->empty())
                return {std::nullopt, QStringLiteral("--release-public-key needs Base64 Ed25519 public keys")};
            o.releasePublicKeys = *keys;
        } else if (arg == QLatin1String("--admin-setup-key")) {
            if (!value(&o.adminSetupKey))
                return {std::nullopt, QStringLiteral("--admin-setup-key needs a value")};
        } else {
            return {std::nullopt, QStringLiteral("unknown argument: ") + arg};
        }
    }
    // Checked after the loop, so the order of the two options makes no difference.
    if (!o.dbFile.isEmpty() && !o.postgresDsn.isEmpty())
        return {std::nullopt, QStringLiteral("--db and --postgres exclude each other")};
    // One TLS setting alone counts as a wish for TLS, so a certificate without a port is an error
    // and not a silent start without TLS. The loop lets empty file names through; with a TLS port
    // set they are caught here.
    const bool anyTls = o.tlsPort > 0 || !o.tlsCert.isEmpty() || !o.tlsKey.isEmpty();
    if (anyTls && (o.tlsPort <= 0 || o.tlsCert.isEmpty() || o.tlsKey.isEmpty()))
        return {std::nullopt, QStringLiteral("TLS needs --tls-port, --tls-cert and --tls-key together")};
    return {o, QString()};
}

}  // namespace kestrel::gw
