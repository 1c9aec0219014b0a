#pragma once

#include <QString>
#include <memory>
#include <openssl/ssl.h>

namespace kestrel::gw {

using TlsContext = std::shared_ptr<SSL_CTX>;

// The TLS settings of the gateway's own HTTPS listener (update installers,
// banner pictures), with the certificate chain and key of --tls-cert and
// --tls-key: TLS 1.2 or later, no compression, no renegotiation. The
// listener itself is a HardenedServer given this context. A public
// deployment terminates TLS at the front (deploy/nginx) instead. Returns
// null with a reason when the certificate or key cannot be used.
TlsContext makeTlsContext(const QString& certFile, const QString& keyFile, QString* error);

}  // namespace kestrel::gw
