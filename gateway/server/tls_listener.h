#pragma once

#include "server_limits.h"

#include <httplib.h>

#include <QString>
#include <memory>

namespace kestrel::gw {

// The gateway's own HTTPS listener (update installers, banner pictures):
// cpp-httplib's TLS server with the certificate and key of --tls-cert and
// --tls-key, bounded as far as it allows. A public deployment terminates TLS
// at the front (deploy/nginx) instead. Returns null with a reason when the
// certificate or key cannot be used.
std::unique_ptr<httplib::SSLServer> makeTlsServer(const QString& certFile, const QString& keyFile,
                                                  const ServerLimits& limits, QString* error);

}  // namespace kestrel::gw
