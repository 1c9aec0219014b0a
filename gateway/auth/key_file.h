#pragma once

#include <QByteArray>
#include <QString>
#include <string>

namespace kestrel::gw {

// A secret key kept in a file of its own (mode 0600): read when it exists,
// otherwise made from 32 random bytes. Processes starting at the same moment
// agree on one. Empty (with a reason) on failure or a file of another size.
QByteArray loadOrCreateKeyFile(const QString& path, QString* error);

// Whether a hex signature names this HMAC-SHA256 value, compared in constant time.
bool macMatchesHex(const unsigned char (&expected)[32], const std::string& signatureHex);

}  // namespace kestrel::gw
