#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QString>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrel::gw {

using Json = nlohmann::ordered_json;

// Thrown by handlers and helpers; answered as {"error": message}.
class HttpFailure : public std::runtime_error {
public:
    HttpFailure(int status, const std::string& message, httplib::Headers headers = {})
        : std::runtime_error(message), status_(status), headers_(std::move(headers))
    {}
    int status() const { return status_; }
    const httplib::Headers& headers() const { return headers_; }  // e.g. Retry-After

private:
    int status_;
    httplib::Headers headers_;
};

// JSON text as answers carry it (invalid UTF-8 replaced, never thrown).
std::string jsonText(const Json& body);
void sendJson(httplib::Response& res, int status, const Json& body);
void sendError(httplib::Response& res, int status, const std::string& message);

// Wraps a handler so every failure becomes a JSON error answer.
httplib::Server::Handler guarded(std::function<void(const httplib::Request&, httplib::Response&)> handler);

// Request JSON never nests deeper than this; checked before any value is built.
constexpr int kMaxJsonDepth = 64;
enum class JsonShape { Ok, Invalid, TooDeep };
JsonShape checkJson(std::string_view text, int maxDepth);

// The request body as a JSON object, or a 400 HttpFailure (also for
// nesting deeper than kMaxJsonDepth).
Json parseJsonObject(const httplib::Request& req);
// A member that must be a string (400 when missing or of another type).
QString requireString(const Json& object, const char* key);
// An optional string member: empty when missing or null, 400 for other types.
QString optionalString(const Json& object, const char* key);

std::string toStd(const QString& s);
QString fromStd(const std::string& s);

// Answer for routes that are unknown or failed without a body.
void installJsonErrorHandlers(httplib::Server& server);

}  // namespace kestrel::gw
