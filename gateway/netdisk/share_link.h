#pragma once

#include <QString>
#include <optional>

namespace kestrel::gw {

class Storage;
struct NetdiskShare;

inline constexpr char kDefaultShareHost[] = "share.feijipan.local";

// A host name as the share host setting takes it: letters, digits, dots and
// hyphens, no scheme, port or path.
bool validShareHost(const QString& host);

// A share address "https://{host}/s/{id}[?query]", the host compared without
// regard to case; nothing is ever fetched from it.
struct ShareAddress {
    QString shareId;
    QString code;  // the query's `code`, empty when it has none
};
std::optional<ShareAddress> parseShareAddress(const QString& url, const QString& host);

QString shareAddress(const QString& host, const QString& shareId, const QString& code = {});

// Access codes a share may be given: 1 to 32 ASCII letters or digits.
bool validAccessCode(const QString& code);

// Puts a local file into the netdisk stand-in (<netdisk root>/<file id>) and
// shares it; an empty code gets a random one. The share, or nullopt with
// `error` set.
std::optional<NetdiskShare> addNetdiskFile(Storage& storage, const QString& netdiskRoot, const QString& path,
                                           const QString& code, QString* error);

}  // namespace kestrel::gw
