#pragma once

#include <httplib.h>

#include <cstddef>

namespace kestrel::gw {

// Checks every request before its body is read: no compressed or chunked
// bodies (415, 411), none above the limit (413). Also drops the library's
// own Range handling: the few routes that serve ranges parse the header
// themselves (single range, 416 past the end).
void installRequestGuards(httplib::Server& server, std::size_t maxBodyBytes);

}  // namespace kestrel::gw
