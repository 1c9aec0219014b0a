/*
 * Installs one handler that the library runs before routing; the first check that fails writes the
 * error answer and returns Handled, so no route sees the request. The length rules resemble those
 * of checkHead(), so a change to one usually concerns the other.
 */
#include "request_guards.h"

#include "../http_util.h"

namespace kestrel::gw {

void installRequestGuards(httplib::Server& server, std::size_t maxBodyBytes)
{
    server.set_pre_routing_handler([maxBodyBytes](const httplib::Request& req, httplib::Response& res) {
        // The request object is the library's own mutable one; clearing its
        // parsed ranges keeps them from being applied to any answer.
        const_cast<httplib::Request&>(req).ranges.clear();
        auto refuse = [&res](int status, const std::string& message) {
            res.set_header("Connection", "close");
            sendError(res, status, message);
            return httplib::Server::HandlerResponse::Handled;
        };
        if (req.has_header("Transfer-Encoding"))
            return refuse(411, "请求体需要 Content-Length。");
        if (req.has_header("Content-Encoding") && req.get_header_value("Content-Encoding") != "identity")
            return refuse(415, "不支持压缩的请求体。");
        // Stricter than checkHead(), which accepts repeated headers that agree: here two equal
        // lengths are refused as well.
        if (req.get_header_value_count("Content-Length") > 1)
            return refuse(400, "请求体长度无效。");
        if (req.has_header("Content-Length")) {
            const std::string length = req.get_header_value("Content-Length");
            // Eighteen digits fit in 64 bits, so the conversion below cannot overflow or throw;
            // signs, spaces and hex forms fail the digit test.
            if (length.empty() || length.size() > 18 || length.find_first_not_of("0123456789") != std::string::npos)
                return refuse(400, "请求体长度无效。");
            if (std::stoull(length) > maxBodyBytes)
                return refuse(413, "请求体过大。");
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
}

}  // namespace kestrel::gw
