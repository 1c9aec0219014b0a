#pragma once
#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

namespace kestrel::gw {

struct GatewayOptions {
    QString host = QStringLiteral("127.0.0.1");
    int port = 8787;
    QString dbFile;       // SQLite file; empty means <data dir>/gateway.sqlite
    QString postgresDsn;  // "host=... port=... dbname=... user=... password=..."
    bool demo = false;
    bool demoAdmin = true;  // --demo seeds demo_admin unless --demo-without-admin
    QString dataDir;  // empty means the platform's data location
    int tlsPort = 0;
    QString tlsCert;
    QString tlsKey;
    QString adminSetupKey;   // never stored in the clear; only its hash is kept
    qint64 adminTokenTtlSeconds = 12 * 3600;  // life of an administrator's token
    // Raw Ed25519 keys a published Windows installer must be signed with
    // (--release-public-key, Base64, ';'-separated); none: signatures optional.
    std::vector<std::string> releasePublicKeys;
    int workers = 0;         // request workers; 0 keeps the default
    QString publicUrl;       // behind a front: the address clients use, e.g. https://station.example
    int filesPort = -1;      // the netdisk file host; -1: the port after --port (any free one with --port 0)
    QString filesPublicUrl;  // the address clients reach the file host at, when not the default
    QString signingKeyFile;  // key of the file host's addresses; empty means <data dir>/file_signing.key
    QString archivePassword = QStringLiteral("qtrsk");  // the clients' default archive password (demo archives)
    QString paymentKeyFile;       // key of the payment confirmations; empty means <data dir>/payment_notify.key
    bool paymentStandIn = false;  // serve the payment service stand-in (on with --demo)
    QString shareHost = QStringLiteral("share.feijipan.local");  // the netdisk's share host, as the client has it
    bool help = false;

    bool tlsEnabled() const { return tlsPort > 0; }
    QString effectiveDataDir() const;
    QString effectiveDbFile() const;
    QString effectiveSigningKeyFile() const;
    QString effectivePaymentKeyFile() const;
    int effectiveFilesPort() const;
};

struct OptionsResult {
    std::optional<GatewayOptions> options;
    QString error;
};

// Parses the command line (without the program name). The admin set-up key
// defaults to the environment variable KESTREL_ADMIN_SETUP_KEY.
OptionsResult parseOptions(const QStringList& args);
QString usageText();

}  // namespace kestrel::gw
