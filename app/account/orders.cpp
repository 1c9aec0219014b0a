// Orders and the user's record list.
#include "core/errors.h"
#include "core/store.h"

namespace kestrel {

QCoro::Task<Json> Store::createOrder(QString, std::optional<QString>, std::optional<QString>)
{
    throw StateError(QStringLiteral("请先登录。"));
    co_return Json::object();
}

QCoro::Task<void> Store::deleteAccountHistory(QString, QString)
{
    co_return;
}

}  // namespace kestrel
