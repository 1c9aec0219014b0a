#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrel::gw {

// Where a request head ends in the bytes received so far.
struct HeadScan {
    enum class State { Incomplete, Complete, TooLarge };
    State state = State::Incomplete;
    std::size_t headEnd = 0;  // length of the head including its blank line
};

// Progress of a scan, so bytes arriving a few at a time are looked at once.
struct HeadScanner {
    std::size_t scanned = 0;
    std::size_t lineStart = 0;
    int lines = 0;
};

HeadScan scanHead(std::string_view received, std::size_t maxHeadBytes, int maxHeaderLines,
                  HeadScanner* progress = nullptr);

// What a complete head asks of the body, checked before any of it is read.
struct HeadCheck {
    int status = 0;  // 0: acceptable; otherwise the status to refuse it with
    std::string message;
    std::size_t contentLength = 0;
    std::size_t expectContinueAt = std::string_view::npos;  // offset of an "Expect: 100-continue" header name
    std::size_t rangeAt = std::string_view::npos;           // offset of a "Range" header name
};

// The reactor renames "Range" to this (same length) before the library sees
// the head: the library would refuse ranges that must be ignored (other
// units, reversed bounds) and apply the rest to every answer. The routes
// that serve ranges read it through rangeHeader().
inline constexpr char kRangeHeader[] = "K-Rng";
HeadCheck checkHead(std::string_view head, std::size_t maxBodyBytes);

// A complete, self-contained error answer that closes the connection.
std::string plainErrorResponse(int status, const std::string& message);

}  // namespace kestrel::gw
