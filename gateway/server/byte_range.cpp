/*
 * Turns the text of a Range header into a byte range with an inclusive end, checked against the
 * size of the file. rangeHeader finds the text and resolveRange interprets it; a missing header
 * gives an empty string, which resolves to Whole.
 */
#include "byte_range.h"

#include "request_head.h"

#include <httplib.h>

#include <cctype>
#include <optional>

namespace kestrel::gw {

namespace {

std::optional<std::uint64_t> number(const std::string& s)
{
    // Nineteen digits stay below 2^64, so the loop cannot overflow; a longer number counts as
    // malformed.
    if (s.empty() || s.size() > 19)
        return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + std::uint64_t(c - '0');
    }
    return v;
}

std::string trimmed(const std::string& s)
{
    const auto begin = s.find_first_not_of(" \t");
    const auto end = s.find_last_not_of(" \t");
    return begin == std::string::npos ? std::string() : s.substr(begin, end - begin + 1);
}

}  // namespace

std::string rangeHeader(const httplib::Request& req)
{
    // The connection reactor overwrites the name of an incoming Range header with this one, so it
    // is looked up first.
    if (req.has_header(kRangeHeader))
        return req.get_header_value(kRangeHeader);
    return req.get_header_value("Range");
}

ByteRange resolveRange(const std::string& header, std::uint64_t size)
{
    const ByteRange whole;
    const std::string h = trimmed(header);
    if (h.size() < 6)
        return whole;
    std::string unit = h.substr(0, 6);
    for (char& c : unit)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (unit != "bytes=")
        return whole;
    const std::string set = trimmed(h.substr(6));
    if (set.find(',') != std::string::npos)
        return whole;
    const auto dash = set.find('-');
    if (dash == std::string::npos)
        return whole;
    const std::string a = trimmed(set.substr(0, dash));
    const std::string b = trimmed(set.substr(dash + 1));

    if (a.empty()) {  // the last n bytes
        const auto n = number(b);
        if (!n)
            return whole;
        if (*n == 0 || size == 0)
            return {ByteRange::Kind::Unsatisfiable, 0, 0};
        // With size 1000, "bytes=-200" gives 800 to 999, and "bytes=-5000" is cut to the whole 0
        // to 999.
        const std::uint64_t length = std::min(*n, size);
        return {ByteRange::Kind::Partial, size - length, size - 1};
    }
    const auto first = number(a);
    if (!first)
        return whole;
    std::uint64_t last = size == 0 ? 0 : size - 1;
    if (!b.empty()) {
        const auto end = number(b);
        // Compared before clamping: with size 1000, "1200-1500" must reach the Unsatisfiable check
        // below, while the reversed "1500-1200" is ignored.
        if (!end || *end < *first)
            return whole;
        last = std::min(*end, last);
    }
    // Also catches size 0, where the placeholder last is never used.
    if (*first >= size)
        return {ByteRange::Kind::Unsatisfiable, 0, 0};
    return {ByteRange::Kind::Partial, *first, last};
}

}  // namespace kestrel::gw
