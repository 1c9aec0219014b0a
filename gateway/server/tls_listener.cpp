/*
 * Builds the OpenSSL server context: it checks that both files can be read, sets protocol limits
 * and write modes, then loads chain and key and checks that they match. Every failure returns
 * null, with the reason in `error` when the caller passed one.
 */
#include "tls_listener.h"

#include <QFile>
#include <QFileInfo>
#include <openssl/err.h>

namespace kestrel::gw {

TlsContext makeTlsContext(const QString& certFile, const QString& keyFile, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return nullptr;
    };
    if (!QFileInfo(certFile).isReadable() || !QFileInfo(keyFile).isReadable())
        return fail(QStringLiteral("cannot read the TLS certificate %1 or key %2").arg(certFile, keyFile));
    // Owned with SSL_CTX_free from here on, so the failure returns below release the context too.
    TlsContext ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    if (!ctx)
        return fail(QStringLiteral("cannot set up TLS"));
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    SSL_CTX_set_options(ctx.get(), SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    // Non-blocking sockets: a write may be taken in part and retried from
    // another buffer; idle connections give their buffers back.
    SSL_CTX_set_mode(ctx.get(),
                     SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
    // OpenSSL's error queue belongs to the thread, so entries from earlier work go before loading,
    // and those of a failed load go before returning.
    ERR_clear_error();
    if (SSL_CTX_use_certificate_chain_file(ctx.get(), QFile::encodeName(certFile).constData()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx.get(), QFile::encodeName(keyFile).constData(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx.get()) != 1) {
        ERR_clear_error();
        return fail(QStringLiteral("cannot load the TLS certificate or key (do they belong together?)"));
    }
    return ctx;
}

}  // namespace kestrel::gw
