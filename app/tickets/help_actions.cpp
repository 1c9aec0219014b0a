#include "tickets/help_actions.h"
#include "core/errors.h"
#include "core/store.h"

namespace kestrel {

QCoro::Task<HelpOutcome> submitHelpTicket(Store& store, QString subject, QString detail,
                                          std::optional<QString> screenshot)
{
    subject = subject.trimmed();
    detail = detail.trimmed();
    if (subject.isEmpty() || detail.isEmpty())
        co_return HelpOutcome{false, QStringLiteral("请填写问题标题和问题描述。")};
    try {
        const QString number = co_await store.submitTicketRemote(subject, detail, screenshot);
        co_return HelpOutcome{true, QStringLiteral("工单已提交，编号：") + number};
    } catch (const std::exception& error) {
        co_return HelpOutcome{false, QStringLiteral("提交失败：") + errorText(error)};
    }
}

QCoro::Task<std::optional<QString>> deleteHelpTicket(Store& store, QString id)
{
    try {
        co_await store.deleteMyTicket(id);
    } catch (const std::exception& error) {
        co_return QStringLiteral("删除失败：") + errorText(error);
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> refreshHelpTickets(Store& store)
{
    try {
        co_await store.loadTickets();
    } catch (const std::exception& error) {
        co_return QStringLiteral("刷新失败：") + errorText(error);
    }
    co_return std::nullopt;
}

}  // namespace kestrel
