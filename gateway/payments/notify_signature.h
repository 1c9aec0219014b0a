#pragma once

#include <QByteArray>
#include <string>

namespace kestrel::gw {

// The payment service's confirmation to the gateway is signed with
// HMAC-SHA256 over "<unix seconds>\n<body>", with a key both sides hold.
std::string signNotification(const QByteArray& key, long long timestamp, const std::string& body);
bool verifyNotification(const QByteArray& key, long long timestamp, const std::string& body,
                        const std::string& signatureHex);

inline constexpr long long kNotificationWindowSeconds = 300;

}  // namespace kestrel::gw
