/*
 * Turns the results of a user's ticket operations into display texts: each coroutine awaits at
 * most one call on Tickets inside a try block and converts a std::exception into a prefixed
 * message, so the caller needs no handler of its own.
 */
#include "tickets/help_actions.h"
#include "model/errors.h"
#include "tickets/tickets.h"

namespace kestrel {

QCoro::Task<HelpOutcome> submitHelpTicket(Tickets& tickets, QString subject, QString detail,
                                          std::optional<QString> screenshot)
{
    subject = subject.trimmed();
    detail = detail.trimmed();
    // Both texts are tested after trimming, so a title of spaces alone counts as empty and the
    // function answers without calling Tickets.
    if (subject.isEmpty() || detail.isEmpty())
        co_return HelpOutcome{false, QStringLiteral("请填写问题标题和问题描述。")};
    try {
        const QString number = co_await tickets.submitTicketRemote(subject, detail, screenshot);
        co_return HelpOutcome{true, QStringLiteral("工单已提交，编号：") + number};
    } catch (const std::exception& error) {
        co_return HelpOutcome{false, QStringLiteral("提交失败：") + errorText(error)};
    }
}

QCoro::Task<std::optional<QString>> deleteHelpTicket(Tickets& tickets, QString id)
{
    try {
        co_await tickets.deleteMyTicket(id);
    } catch (const std::exception& error) {
        co_return QStringLiteral("删除失败：") + errorText(error);
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> refreshHelpTickets(Tickets& tickets)
{
    try {
        co_await tickets.loadTickets();
    } catch (const std::exception& error) {
        co_return QStringLiteral("刷新失败：") + errorText(error);
    }
    co_return std::nullopt;
}

}  // namespace kestrel
