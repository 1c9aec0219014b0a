#pragma once
// Makes a remote image address usable: trimmed, http(s) only, and with an
// international host name converted to its ASCII (Punycode) form.
#include <QString>
#include <optional>

namespace kestrel {

// None when the text is not a usable http/https address.
std::optional<QString> imageNetworkUrl(const std::optional<QString>& raw);

}  // namespace kestrel
