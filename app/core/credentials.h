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
};

}  // namespace kestrel
