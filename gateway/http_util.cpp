#include "http_util.h"

#include "storage/database.h"

#include <QDebug>

namespace kestrel::gw {

void sendJson(httplib::Response &res, int status, const Json &body)
{
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json; charset=utf-8");
}

void sendError(httplib::Response &res, int status, const std::string &message)
{
    sendJson(res, status, Json{{"error", message}});
}

httplib::Server::Handler guarded(std::function<void(const httplib::Request &, httplib::Response &)> handler)
{
    return [handler = std::move(handler)](const httplib::Request &req, httplib::Response &res) {
        try {
            handler(req, res);
        } catch (const HttpFailure &f) {
            sendError(res, f.status(), f.what());
        } catch (const StorageError &e) {
            qWarning("storage failure on %s: %s", req.path.c_str(), e.what());
            sendError(res, 503, "存储服务暂时不可用，请稍后再试。");
        } catch (const std::exception &e) {
            qWarning("internal failure on %s: %s", req.path.c_str(), e.what());
            sendError(res, 500, "服务器内部错误。");
        }
    };
}

Json parseJsonObject(const httplib::Request &req)
{
    Json body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded())
        throw HttpFailure(400, "请求体不是有效的 JSON。");
    if (!body.is_object())
        throw HttpFailure(400, "请求体必须是 JSON 对象。");
    return body;
}

QString requireString(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        throw HttpFailure(400, std::string("缺少字段：") + key);
    if (!it->is_string())
        throw HttpFailure(400, std::string("字段类型错误：") + key);
    return QString::fromStdString(it->get<std::string>());
}

QString optionalString(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return {};
    if (!it->is_string())
        throw HttpFailure(400, std::string("字段类型错误：") + key);
    return QString::fromStdString(it->get<std::string>());
}

std::string toStd(const QString &s)
{
    return s.toStdString();
}

QString fromStd(const std::string &s)
{
    return QString::fromStdString(s);
}

void installJsonErrorHandlers(httplib::Server &server)
{
    server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request &, httplib::Response &res) {
        if (!res.body.empty() || res.content_length_ > 0)
            return httplib::Server::HandlerResponse::Unhandled;
        sendError(res, res.status, res.status == 404 ? "未找到。" : "请求无法处理。");
        return httplib::Server::HandlerResponse::Handled;
    }));
    server.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
        sendError(res, 500, "服务器内部错误。");
    });
}

} // namespace kestrel::gw
