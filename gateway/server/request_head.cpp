/*
 * Handles a request head as raw bytes, before the library parses it. scanHead() looks for the end
 * of the head as bytes arrive, checkHead() then walks the header lines of the complete head and
 * returns either a refusal status or the body length and header offsets, and plainErrorResponse()
 * builds an answer that can be sent as it stands. The state kept between calls is the caller's
 * HeadScanner.
 */
#include "request_head.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace kestrel::gw {

namespace {

// The casts matter: tolower() is undefined for negative values, which a plain char holds for bytes
// above 127 where char is signed.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

const char* reason(int status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

}  // namespace

// The scanner holds offsets into the buffer, so it must be reset when bytes are removed from the
// front. Without one, the scan starts at the first byte.
HeadScan scanHead(std::string_view received, std::size_t maxHeadBytes, int maxHeaderLines, HeadScanner* progress)
{
    HeadScanner local;
    HeadScanner& p = progress ? *progress : local;
    // Blank lines before a request line are tolerated (RFC 9112 2.2).
    const std::size_t limit = std::min(received.size(), maxHeadBytes);
    for (std::size_t i = p.scanned; i < limit; ++i) {
        p.scanned = i + 1;
        if (received[i] != '\n')
            continue;
        // Length of the line without its ending: for "GET / HTTP/1.1" followed by CR LF at the
        // start of the buffer, i is 15 and the result is 14. A bare LF works too, and the i >
        // lineStart test keeps an empty line from looking at the byte before it.
        const std::size_t length = i - p.lineStart - (i > p.lineStart && received[i - 1] == '\r' ? 1 : 0);
        if (length == 0 && p.lines > 0)
            return {HeadScan::State::Complete, i + 1};
        if (length > 0)
            ++p.lines;
        // With a limit of 100 headers, 101 lines pass and the 102nd is refused.
        if (p.lines > maxHeaderLines + 1)  // the request line plus the headers
            return {HeadScan::State::TooLarge, 0};
        p.lineStart = i + 1;
    }
    // A head ending exactly at the limit has already returned Complete above; arriving here with
    // that many bytes means its end lies beyond the limit.
    if (received.size() >= maxHeadBytes)
        return {HeadScan::State::TooLarge, 0};
    return {HeadScan::State::Incomplete, 0};
}

HeadCheck checkHead(std::string_view head, std::size_t maxBodyBytes)
{
    HeadCheck check;
    bool haveLength = false;
    std::size_t pos = head.find('\n');  // skip the request line
    // pos stands on the newline that ended the previous line; the loop ends when nothing follows
    // it.
    while (pos != std::string_view::npos && pos + 1 < head.size()) {
        const std::size_t start = pos + 1;
        std::size_t end = head.find('\n', start);
        if (end == std::string_view::npos)
            end = head.size();
        const std::string_view line = head.substr(start, end - start);
        pos = end;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (equalsIgnoringCase(name, "Content-Length")) {
            // The 18-digit cap keeps the value within 64 bits, so stoull() cannot throw. A
            // repeated header with the same number is accepted.
            if (value.empty() || value.size() > 18 ||
                !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return {400, "请求体长度无效。"};
            const std::size_t length = std::stoull(std::string(value));
            // Two different lengths would let a proxy and the gateway disagree on where a request ends.
            if (haveLength && length != check.contentLength)
                return {400, "请求体长度无效。"};
            haveLength = true;
            check.contentLength = length;
        } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
            return {411, "请求体需要 Content-Length。"};
        } else if (equalsIgnoringCase(name, "Content-Encoding")) {
            if (!equalsIgnoringCase(value, "identity"))
                return {415, "不支持压缩的请求体。"};
        } else if (equalsIgnoringCase(name, "Range")) {
            // The line starts with the header name, so this offset, counted from the start of the
            // head, points at its first letter and allows renaming in place.
            check.rangeAt = start;
        } else if (equalsIgnoringCase(name, "Expect")) {
            if (!equalsIgnoringCase(value, "100-continue"))
                return {417, "不支持的 Expect 请求头。"};
            check.expectContinueAt = start;
        }
    }
    // Checked after the loop, so a head that is also chunked gets 411 rather than 413. A length
    // equal to the limit passes.
    if (check.contentLength > maxBodyBytes)
        return {413, "请求体过大。"};
    return check;
}

// Content-Length counts the bytes of the serialized JSON, not its characters. The message must be
// valid UTF-8, or dump() throws.
std::string plainErrorResponse(int status, const std::string& message)
{
    const std::string body = nlohmann::ordered_json{{"error", message}}.dump();
    return "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
           "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace kestrel::gw
