#include "tls_listener.h"

#include <QFileInfo>

namespace kestrel::gw {

std::unique_ptr<httplib::SSLServer> makeTlsServer(const QString& certFile, const QString& keyFile,
                                                  const ServerLimits& limits, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return nullptr;
    };
    if (!QFileInfo(certFile).isReadable() || !QFileInfo(keyFile).isReadable())
        return fail(QStringLiteral("cannot read the TLS certificate %1 or key %2").arg(certFile, keyFile));
    auto tls = std::make_unique<httplib::SSLServer>(QFile::encodeName(certFile).constData(),
                                                    QFile::encodeName(keyFile).constData());
    if (!tls->is_valid())
        return fail(QStringLiteral("cannot load the TLS certificate or key (do they belong together?)"));
    const size_t workers = size_t(std::max(1, limits.workers));
    tls->new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    tls->set_read_timeout(5, 0);
    tls->set_write_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits.writeTimeout).count(), 0);
    tls->set_keep_alive_timeout(5);
    tls->set_payload_max_length(limits.maxBodyBytes);
    return tls;
}

}  // namespace kestrel::gw
