#pragma once
// What the console benches share: the demo gateway started as its own
// process on a free port, with its data in `dataDir`.
#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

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

}  // namespace kestrel::bench
