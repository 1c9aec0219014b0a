// The ticket desk: every user's live tickets, answering and deleting them.
#include "route_context.h"

#include "../admin/admin_guard.h"
#include "../tickets/screenshot.h"

#include <charconv>

namespace kestrel::gw {

namespace {

// Serves the administrators' ticket board: a page of tickets or a single one, replies with text, a
// picture or both, and deletion. Listing goes forward by a cursor that the client takes from one
// answer and returns as "before" in the next request. Replying and deleting hand an audit entry to
// the store in the same call as the change, and an id the store does not accept is answered with
// 404.
constexpr int kDefaultPage = 200;
constexpr int kMaxPage = 1000;
constexpr int kMaxReplyChars = 5000;
constexpr qsizetype kMaxTicketIdChars = 64;

const std::string kNoTicket = "工单不存在。";

int pageSize(const httplib::Request& req)
{
    if (!req.has_param("limit"))
        return kDefaultPage;
    const std::string text = req.get_param_value("limit");
    int limit = 0;
    // from_chars skips no blanks and stops at the first character that does not fit, so comparing
    // end with the end of the text refuses "50x", " 50" and "+50". A number too large for int
    // comes back as an error, not as a wrapped value.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || limit < 1 || limit > kMaxPage)
        throw HttpFailure(400, "参数无效：limit（1–1000）");
    return limit;
}

// An empty or overlong id gets the same 404 as an unknown ticket, without a store call.
QString ticketIdOf(const Json& body)
{
    const QString id = requireString(body, "ticket_id");
    if (id.isEmpty() || id.size() > kMaxTicketIdChars)
        throw HttpFailure(404, kNoTicket);
    return id;
}

void handleList(RouteContext& ctx, const httplib::Request& req, httplib::Response& res)
{
    // A ticket_id takes precedence: limit and before are then neither read nor checked.
    if (req.has_param("ticket_id")) {
        // One ticket with its pictures, for the conversation dialog.
        const QString id = fromStd(req.get_param_value("ticket_id"));
        const auto ticket =
            id.isEmpty() || id.size() > kMaxTicketIdChars ? std::nullopt : ctx.storage.tickets().boardTicket(id);
        if (!ticket)
            throw HttpFailure(404, kNoTicket);
        sendValidated(req, res, jsonText(Json{{"ticket", ticketJson(*ticket)}}));
        return;
    }
    const int limit = pageSize(req);
    std::optional<TicketCursor> after;
    if (req.has_param("before")) {
        after = TicketCursor::decoded(fromStd(req.get_param_value("before")));
        // An unreadable cursor is an error; falling back to the first page would make a client
        // that is paging start over unnoticed.
        if (!after)
            throw HttpFailure(400, "参数无效：before");
    }
    const TicketBoardPage page = ctx.storage.tickets().board(limit, after);
    Json tickets = Json::array();
    for (const TicketRecord& t : page.tickets)
        tickets.push_back(ticketJson(t));
    // next_before is null when the store gives no further cursor, which tells the client to stop.
    sendValidated(req, res,
                  jsonText(Json{{"tickets", std::move(tickets)},
                                {"open_count", page.openCount},
                                {"next_before", page.next ? Json(toStd(page.next->encoded())) : Json(nullptr)}}));
}

void handleReply(RouteContext& ctx, const httplib::Request& req, httplib::Response& res, const AdminIdentity& who)
{
    const Json body = parseJsonObject(req);
    const QString id = ticketIdOf(body);
    const QString text = optionalString(body, "body").trimmed();
    // Measured after trimming and in UTF-16 units, so an emoji outside the basic plane counts as
    // 2.
    if (text.size() > kMaxReplyChars)
        throw HttpFailure(400, "回复内容过长（最多 5000 字）。");
    QString image;
    if (const auto it = body.find("image_data"); it != body.end() && !it->is_null()) {
        if (!it->is_string())
            throw HttpFailure(400, "字段类型错误：image_data");
        // An empty string means no picture, the same as null or a missing member. The result of
        // checkScreenshot is not used, so it can stop a reply only by throwing, and it has to run
        // before the picture is taken over.
        if (!it->get_ref<const std::string&>().empty()) {
            checkScreenshot(it->get_ref<const std::string&>());
            image = fromStd(it->get<std::string>());
        }
    }
    // Comes after both parts are read, since either one alone is enough; a text of blanks counts
    // as empty.
    if (text.isEmpty() && image.isEmpty())
        throw HttpFailure(400, "请填写回复内容或添加图片。");
    AuditEntry audit = auditBy(who, ctx.nowMs(), QStringLiteral("ticket.reply"), id);
    // Records the size of the reply, not its wording: "hello" with a picture gives "5 characters,
    // picture", and a picture alone "0 characters, picture".
    audit.summary = QStringLiteral("%1 characters%2").arg(text.size()).arg(image.isEmpty() ? QString() : QStringLiteral(", picture"));
    if (!ctx.storage.tickets().answer(id, text, image, audit))
        throw HttpFailure(404, kNoTicket);
    sendJson(res, 200, Json{{"ok", true}});
}

void handleDelete(RouteContext& ctx, const httplib::Request& req, httplib::Response& res, const AdminIdentity& who)
{
    const Json body = parseJsonObject(req);
    const QString id = ticketIdOf(body);
    // A false result means nothing was deleted under this id and becomes a 404.
    if (!ctx.storage.tickets().deleteForBoth(id, auditBy(who, ctx.nowMs(), QStringLiteral("ticket.delete"), id)))
        throw HttpFailure(404, kNoTicket);
    sendJson(res, 200, Json{{"ok", true}});
}

}  // namespace

// The handlers keep a reference to ctx, which must outlive the server's use of them. Listing
// ignores the identity; replying and deleting need it for the audit entry.
void registerAdminTicketRoutes(httplib::Server& server, RouteContext& ctx)
{
    AdminRoutes admin(server, ctx);
    admin.get("/admin/tickets", [&ctx](const httplib::Request& req, httplib::Response& res, const AdminIdentity&) {
        handleList(ctx, req, res);
    });
    admin.post("/admin/tickets/reply",
               [&ctx](const httplib::Request& req, httplib::Response& res, const AdminIdentity& who) {
                   handleReply(ctx, req, res, who);
               });
    admin.post("/admin/tickets/delete",
               [&ctx](const httplib::Request& req, httplib::Response& res, const AdminIdentity& who) {
                   handleDelete(ctx, req, res, who);
               });
}

}  // namespace kestrel::gw
