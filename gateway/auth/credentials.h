#pragma once

#include <QString>

namespace kestrel::gw {

// Argon2id via libsodium, at least OWASP's m = 19 MiB, t = 2.
QString hashPassword(const QString& password);  // throws std::runtime_error when out of memory
bool verifyPassword(const QString& storedHash, const QString& password);
// A valid hash of a random password, so an unknown name costs the same
// verification work as a known one.
const QString& decoyPasswordHash();

// 256-bit random bearer token, URL-safe Base64 without padding.
QString newAccessToken();
// What is stored and compared instead of the token: hex SHA-256.
QString tokenHash(const QString& token);

QString randomId(const QString& prefix);  // prefix + 24 hex digits
QString randomTicketNumber();             // "TK" + 10 upper-case hex digits

// Account names of users and administrators: 3-32 ASCII letters, digits
// or "_", the whole text (no trailing newline slips through).
bool validAccountName(const QString& name);

// Bearer token from an Authorization header, or empty.
QString bearerToken(const std::string& authorizationHeader);

}  // namespace kestrel::gw
