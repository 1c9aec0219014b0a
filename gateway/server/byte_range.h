#pragma once

#include <cstdint>
#include <string>

namespace kestrel::gw {

// What a Range header asks of a representation of `size` bytes. Only a
// single byte range is served; other units, several ranges and malformed
// headers are ignored (the whole file is sent), as RFC 9110 allows.
struct ByteRange {
    enum class Kind { Whole, Partial, Unsatisfiable };
    Kind kind = Kind::Whole;
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive
};

ByteRange resolveRange(const std::string& header, std::uint64_t size);

}  // namespace kestrel::gw

namespace httplib {
struct Request;
}

namespace kestrel::gw {

// The request's Range header, under whichever name the front gave it.
std::string rangeHeader(const httplib::Request& req);

}  // namespace kestrel::gw
