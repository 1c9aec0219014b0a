// Submitting and deleting the user's own tickets.
#include "core/store.h"

namespace kestrel {

QCoro::Task<QString> Store::submitTicketRemote(QString, QString, std::optional<QString>)
{
    co_return submitTicket();
}

QString Store::submitTicket()
{
    return QString();
}

QCoro::Task<void> Store::deleteMyTicket(QString)
{
    co_return;
}

}  // namespace kestrel
