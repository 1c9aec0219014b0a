/*
 * Reads a list of JSON objects from a gateway answer, all or nothing: one bad element throws and
 * the copies made so far are dropped.
 */
#include "core/list_reply.h"
#include "model/errors.h"

namespace kestrel {

std::vector<Json> objectList(const Json& body, const char* key, const QString& what)
{
    std::vector<Json> out;
    const Json* list = member(body, key);
    if (!list)
        return out;
    if (!list->is_array())
        throw FormatError(QStringLiteral("%1 is not a list").arg(QString::fromLatin1(key)));
    out.reserve(list->size());
    for (const Json& element : *list) {
        if (!element.is_object())
            throw FormatError(QStringLiteral("%1 is not an object: %2").arg(what, qs(element.dump())));
        out.push_back(element);
    }
    return out;
}

QCoro::Task<std::optional<std::vector<Json>>>
getObjectList(GatewayClient& client, QString path, std::optional<QString> bearer, const char* key, QString what)
{
    const GatewayReply reply = co_await client.get(path, bearer);
    // The caller can tell this refusal from a 200 answer without the key, which gives an empty
    // vector.
    if (!reply.is(200))
        co_return std::nullopt;
    co_return objectList(reply.object(), key, what);
}

}  // namespace kestrel
