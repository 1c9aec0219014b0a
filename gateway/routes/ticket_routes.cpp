#include "route_context.h"

#include "../content/content_cache.h"
#include "../tickets/screenshot.h"
#include "../time_util.h"

#include <QDateTime>
#include <QTimeZone>

#include <charconv>

namespace kestrel::gw {

namespace {

constexpr int kMaxSubjectChars = 100;
constexpr int kMaxDetailChars = 5000;
constexpr int kMaxTicketsPerDay = 20;
constexpr size_t kMaxTicketIdChars = 64;
// More digits than any ticket has messages: such an index names none.
constexpr size_t kMaxIndexDigits = 6;

// Times as ISO 8601 with milliseconds in UTC ("2024-05-01T10:20:30.000Z"):
// the client shows a message's time as the text before the fraction.
std::string ticketTime(const QString& stored)
{
    const std::optional<QDateTime> time = parseIsoUtc(stored);
    if (!time)
        return toStd(stored);
    return toStd(time->toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz'Z'")));
}

Json ticketsOf(RouteContext& ctx, const QString& userId)
{
    Json tickets = Json::array();
    for (const TicketRecord& t : ctx.storage.tickets().ticketsOf(userId))
        tickets.push_back(ticketJson(t));
    return tickets;
}

QString boundedText(const Json& body, const char* key, int maxChars, const char* blank, const char* tooLong)
{
    const QString text = requireString(body, key).trimmed();
    if (text.isEmpty())
        throw HttpFailure(400, blank);
    if (text.size() > maxChars)
        throw HttpFailure(400, tooLong);
    return text;
}

std::string requireParam(const httplib::Request& req, const char* name)
{
    if (!req.has_param(name))
        throw HttpFailure(400, std::string("缺少参数：") + name);
    return req.get_param_value(name);
}

// A message's position in its ticket: decimal digits only. A longer number
// than any ticket could reach names no message (404), like an unknown one.
qint64 messageIndex(const std::string& text)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        throw HttpFailure(400, "参数无效：index");
    if (text.size() > kMaxIndexDigits)
        throw HttpFailure(404, "图片不存在。");
    qint64 index = 0;
    std::from_chars(text.data(), text.data() + text.size(), index);
    return index;
}

}  // namespace

Json ticketJson(const TicketRecord& t)
{
    Json messages = Json::array();
    for (const TicketMessage& m : t.messages) {
        // Lists leave the picture out; it is fetched on its own when the
        // conversation opens (or comes with the one ticket an administrator opens).
        Json msg = {{"author_type", toStd(m.authorType)},
                    {"body", toStd(m.body)},
                    {"has_image", m.hasImage},
                    {"created_at", ticketTime(m.createdAt)}};
        if (!m.imageData.isEmpty())
            msg["image_data"] = toStd(m.imageData);
        messages.push_back(std::move(msg));
    }
    Json ticket = {{"id", toStd(t.id)},       {"subject", toStd(t.subject)},           {"detail", toStd(t.detail)},
                   {"state", toStd(t.state)}, {"created_at", ticketTime(t.createdAt)}};
    if (!t.phone.isEmpty())
        ticket["phone"] = toStd(t.phone);
    ticket["messages"] = std::move(messages);
    return ticket;
}

// Private, so no shared cache keeps one caller's answer for another.
void sendValidated(const httplib::Request& req, httplib::Response& res, std::string body)
{
    const std::string etag = etagOf(body);
    res.set_header("ETag", etag);
    res.set_header("Cache-Control", "private, no-cache");
    if (req.has_header("If-None-Match") && etagMatches(req.get_header_value("If-None-Match"), etag)) {
        res.status = 304;
        return;
    }
    res.status = 200;
    res.set_content(std::move(body), "application/json; charset=utf-8");
}

void registerTicketRoutes(httplib::Server& server, RouteContext& ctx)
{
    server.Get("/tickets/mine", guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
                   const QString userId = requireUser(ctx, req);
                   sendValidated(req, res, jsonText(Json{{"tickets", ticketsOf(ctx, userId)}}));
               }));

    // One message's picture, for the owner of the ticket only: another
    // user's ticket answers like an unknown one, so ids cannot be probed.
    server.Get("/tickets/picture", guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
                   const QString userId = requireUser(ctx, req);
                   const std::string ticketId = requireParam(req, "ticket_id");
                   const qint64 index = messageIndex(requireParam(req, "index"));
                   if (ticketId.empty() || ticketId.size() > kMaxTicketIdChars)
                       throw HttpFailure(404, "图片不存在。");
                   const std::optional<QString> picture =
                       ctx.storage.tickets().pictureOf(userId, fromStd(ticketId), index);
                   if (!picture)
                       throw HttpFailure(404, "图片不存在。");
                   // Kept as the Base64 it was sent in, so it is served that way too.
                   sendValidated(req, res, jsonText(Json{{"image_data", toStd(*picture)}}));
               }));

    server.Post(
        "/tickets", guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
            const QString userId = requireUser(ctx, req);
            const Json body = parseJsonObject(req);
            const QString subject =
                boundedText(body, "subject", kMaxSubjectChars, "请填写问题标题。", "问题标题过长（最多 100 字）。");
            const QString detail =
                boundedText(body, "detail", kMaxDetailChars, "请填写问题描述。", "问题描述过长（最多 5000 字）。");
            QString image;
            if (const auto it = body.find("image_data"); it != body.end() && !it->is_null()) {
                if (!it->is_string())
                    throw HttpFailure(400, "字段类型错误：image_data");
                if (!it->get_ref<const std::string&>().empty()) {
                    checkScreenshot(it->get_ref<const std::string&>());
                    image = fromStd(it->get<std::string>());
                }
            }
            const QDateTime dayAgo = QDateTime::fromMSecsSinceEpoch(ctx.nowMs(), QTimeZone::utc()).addDays(-1);
            if (ctx.storage.tickets().openedSince(userId, isoUtc(dayAgo)) >= kMaxTicketsPerDay)
                throw HttpFailure(429, "今天提交的工单已经很多了，请等待处理后再提交。", {{"Retry-After", "3600"}});
            const QString id = ctx.storage.tickets().createTicket(userId, subject, detail, image);
            sendJson(res, 201, Json{{"ticket_id", toStd(id)}, {"tickets", ticketsOf(ctx, userId)}});
        }));

    server.Post("/tickets/delete", guarded([&ctx](const httplib::Request& req, httplib::Response& res) {
                    const QString userId = requireUser(ctx, req);
                    const Json body = parseJsonObject(req);
                    const QString ticketId = requireString(body, "ticket_id");
                    // Another user's ticket answers as an unknown one: ids cannot be probed.
                    if (ticketId.size() > 64 || !ctx.storage.tickets().deleteTicket(userId, ticketId))
                        throw HttpFailure(404, "工单不存在。");
                    sendJson(res, 200, Json{{"tickets", ticketsOf(ctx, userId)}});
                }));
}

}  // namespace kestrel::gw
