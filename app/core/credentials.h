#pragma once
// Whoever holds a bearer token for gateway calls: the user's session or the
// administrator's. Services take one of these instead of the session class,
// so no service depends on the administration.
#include <QString>
#include <optional>

namespace kestrel {

class Credentials {
public:
    virtual ~Credentials() = default;
    virtual std::optional<QString> token() const = 0;
    // The gateway answered 401 to a call made with `tokenUsed`. A holder that
    // ends its session on that does so only while it is still its token.
    virtual void tokenRefused(const QString& tokenUsed) { (void)tokenUsed; }
};

}  // namespace kestrel
