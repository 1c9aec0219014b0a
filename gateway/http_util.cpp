/*
 * Holds the shared ground of the JSON routes: writing answers, reading request bodies and turning
 * failures into error answers. The readers throw HttpFailure instead of answering themselves, so a
 * handler that uses them belongs inside guarded(), which catches it and sends the status and
 * message. Bodies are parsed through SAX callbacks that count nesting, so parsing stops at the
 * level past the limit. The handlers installed on the server cover what guarded() does not reach,
 * such as unknown routes.
 */
#include "http_util.h"

#include "storage/database.h"

#include <QDebug>

namespace kestrel::gw {

std::string jsonText(const Json& body)
{
    return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void sendJson(httplib::Response& res, int status, const Json& body)
{
    res.status = status;
    res.set_content(jsonText(body), "application/json; charset=utf-8");
}

void sendError(httplib::Response& res, int status, const std::string& message)
{
    sendJson(res, status, Json{{"error", message}});
}

// HttpFailure is itself a std::exception, so its catch must stand before the general one or its
// status and headers would be lost. For the other two, the details go to the log and the client
// gets a fixed text.
httplib::Server::Handler guarded(std::function<void(const httplib::Request&, httplib::Response&)> handler)
{
    return [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        try {
            handler(req, res);
        } catch (const HttpFailure& f) {
            for (const auto& [name, value] : f.headers())
                res.set_header(name, value);
            sendError(res, f.status(), f.what());
        } catch (const StorageError& e) {
            qWarning("storage failure on %s: %s", req.path.c_str(), e.what());
            sendError(res, 503, "存储服务暂时不可用，请稍后再试。");
        } catch (const std::exception& e) {
            qWarning("internal failure on %s: %s", req.path.c_str(), e.what());
            sendError(res, 500, "服务器内部错误。");
        }
    };
}

namespace {

// Walks the text without building anything and stops at the first level
// deeper than the limit, so a hostile body never becomes a deep value.
class DepthCheck : public nlohmann::json_sax<Json> {
public:
    explicit DepthCheck(int maxDepth) : maxDepth_(maxDepth) {}
    // Set only by enter(). sax_parse() returns false for bad syntax and for excess depth alike,
    // and this flag tells them apart.
    bool tooDeep = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool key(string_t&) override { return true; }
    bool start_object(std::size_t) override { return enter(); }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return leave(); }
    // Returning false ends the parse with a plain false result instead of an exception.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Counts the level being opened and allows exactly maxDepth_ of them: with a limit of 2, [[1]]
    // passes and the third bracket of [[[1]]] stops the parse.
    bool enter()
    {
        if (++depth_ > maxDepth_) {
            tooDeep = true;
            return false;
        }
        return true;
    }
    bool leave()
    {
        --depth_;
        return true;
    }

    int maxDepth_;
    int depth_ = 0;
};

}  // namespace

JsonShape checkJson(std::string_view text, int maxDepth)
{
    DepthCheck check(maxDepth);
    if (Json::sax_parse(text, &check))
        return JsonShape::Ok;
    return check.tooDeep ? JsonShape::TooDeep : JsonShape::Invalid;
}

namespace {

// Builds the value while it counts the nesting, in one pass over the text:
// the depth check and the parse used to read every body twice, and a
// picture upload's body is several MB. The tree is built by nlohmann's own
// builder, from its detail namespace: pinned to the major version it has
// kept that shape through.
static_assert(NLOHMANN_JSON_VERSION_MAJOR == 3, "DepthLimitedParser wraps nlohmann 3's json_sax_dom_parser");
class DepthLimitedParser {
public:
    using Dom = nlohmann::detail::json_sax_dom_parser<Json>;
    // The builder writes straight into result, which must outlive this parser. The false turns off
    // the builder's exceptions, so errors show in return values.
    DepthLimitedParser(Json& result, int maxDepth) : dom_(result, false), maxDepth_(maxDepth) {}
    bool tooDeep = false;

    bool null() { return dom_.null(); }
    bool boolean(bool value) { return dom_.boolean(value); }
    bool number_integer(Json::number_integer_t value) { return dom_.number_integer(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return dom_.number_unsigned(value); }
    bool number_float(Json::number_float_t value, const Json::string_t& text) { return dom_.number_float(value, text); }
    bool string(Json::string_t& value) { return dom_.string(value); }
    bool binary(Json::binary_t& value) { return dom_.binary(value); }
    bool key(Json::string_t& value) { return dom_.key(value); }
    // enter() runs first, so the level past the limit never reaches the builder.
    bool start_object(std::size_t size) { return enter() && dom_.start_object(size); }
    bool end_object()
    {
        // Closing gives the level back, so siblings do not add up: [[],[]] reaches depth 2, not 3.
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t size) { return enter() && dom_.start_array(size); }
    bool end_array()
    {
        --depth_;
        return dom_.end_array();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    bool enter()
    {
        if (++depth_ > maxDepth_) {
            tooDeep = true;
            return false;
        }
        return true;
    }

    Dom dom_;
    int maxDepth_;
    int depth_ = 0;
};

}  // namespace

// tooDeep is tested first because a body stopped for depth also counts as not parsed and would get
// the wrong message. An empty body is invalid JSON, and a valid one such as [] is refused by the
// object check. A body stopped halfway leaves a partial value, which the throw discards.
Json parseJsonObject(const httplib::Request& req)
{
    Json body;
    DepthLimitedParser parser(body, kMaxJsonDepth);
    const bool parsed = Json::sax_parse(req.body, &parser);
    if (parser.tooDeep)
        throw HttpFailure(400, "请求体嵌套过深。");
    if (!parsed)
        throw HttpFailure(400, "请求体不是有效的 JSON。");
    if (!body.is_object())
        throw HttpFailure(400, "请求体必须是 JSON 对象。");
    return body;
}

// An explicit null counts as missing, while an empty string passes; a caller that needs text must
// check for that itself.
QString requireString(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        throw HttpFailure(400, std::string("缺少字段：") + key);
    if (!it->is_string())
        throw HttpFailure(400, std::string("字段类型错误：") + key);
    return QString::fromStdString(it->get<std::string>());
}

// Missing, null and "" all come back as an empty string, so a caller cannot tell them apart.
QString optionalString(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return {};
    if (!it->is_string())
        throw HttpFailure(400, std::string("字段类型错误：") + key);
    return QString::fromStdString(it->get<std::string>());
}

std::string toStd(const QString& s)
{
    return s.toStdString();
}

QString fromStd(const std::string& s)
{
    return QString::fromStdString(s);
}

void installJsonErrorHandlers(httplib::Server& server)
{
    server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        // An answer that already has content, such as one from sendError(), is kept. The length is
        // checked too because content streamed from a provider leaves body empty.
        if (!res.body.empty() || res.content_length_ > 0)
            return httplib::Server::HandlerResponse::Unhandled;
        sendError(res, res.status, res.status == 404 ? "未找到。" : "请求无法处理。");
        return httplib::Server::HandlerResponse::Handled;
    }));
    // Catches what escapes a handler that is not wrapped in guarded(), so the client still gets
    // JSON, without the exception's text.
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        sendError(res, 500, "服务器内部错误。");
    });
}

}  // namespace kestrel::gw
