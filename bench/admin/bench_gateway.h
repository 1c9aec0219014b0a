#pragma once
// What the console benches share: the demo gateway started as its own
// process on a free port, with its data in `dataDir`, the administrator's
// sign-in and the percentile.
#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace kestrel::bench {

// Starts `gateway` and returns the port it reports, or 0 when it does not
// start within two minutes.
inline int startDemoGateway(QProcess& gateway, const QString& dataDir)
{
    gateway.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QStringList args = {QStringLiteral("--demo"), QStringLiteral("--port"), QStringLiteral("0"),
                              QStringLiteral("--data-dir"), dataDir};
    gateway.start(QStringLiteral(KESTREL_GATEWAY_BIN), args);
    int port = 0;
    QByteArray seen;
    QElapsedTimer startup;
    startup.start();
    static const QRegularExpression listening(QStringLiteral("listening on http://[^:]+:(\\d+)"));
    while (port == 0 && startup.elapsed() < 120000 && gateway.waitForReadyRead(120000)) {
        seen += gateway.readAllStandardOutput();
        const auto m = listening.match(QString::fromUtf8(seen));
        if (m.hasMatch())
            port = m.captured(1).toInt();
    }
    return port;
}

// The demo administrator's token, signed in on `client`; none when refused.
inline std::optional<std::string> signInDemoAdmin(httplib::Client& client)
{
    const auto signIn = client.Post("/admin/login", R"({"username":"demo_admin","password":"admin12345"})",
                                    "application/json");
    if (!signIn || signIn->status != 200)
        return std::nullopt;
    return nlohmann::json::parse(signIn->body).value("access_token", std::string());
}

// The 99th percentile of the samples, 0 for none.
inline double p99(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(double(v.size()) * 0.99))];
}

}  // namespace kestrel::bench
