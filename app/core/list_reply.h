#pragma once
// The shape most gateway reads share: GET a path, take status 200 only, and
// read the list of objects under one key of the answer.
#include "core/gateway_client.h"

#include <QCoro/QCoroTask>
#include <optional>
#include <vector>

namespace kestrel {

// The objects under `key` (absent or null → none). A value that is not a list,
// or an element that is not an object, fails with a FormatError naming `what`.
std::vector<Json> objectList(const Json& body, const char* key, const QString& what);

// GET `path`; nullopt for any status but 200 (its body is not read).
QCoro::Task<std::optional<std::vector<Json>>>
getObjectList(GatewayClient& client, QString path, std::optional<QString> bearer, const char* key, QString what);

// Each element converted by T::fromJson.
template <typename T>
std::vector<T> parseAll(const std::vector<Json>& list)
{
    std::vector<T> out;
    out.reserve(list.size());
    for (const Json& element : list)
        out.push_back(T::fromJson(element));
    return out;
}

// A polled list: GET with the validator's If-None-Match, each element
// converted by T::fromJson. Nothing for a 304 or any status but 200. The
// validator learns the new ETag only once the whole list has been read.
template <typename T>
QCoro::Task<std::optional<std::vector<T>>> getPolledList(GatewayClient& client, QString path,
                                                         std::optional<QString> bearer, const char* key, QString what,
                                                         ListValidator& validator)
{
    const GatewayReply reply = co_await client.get(path, bearer, {}, &validator);
    if (!reply.is(200))
        co_return std::nullopt;
    std::vector<T> list = parseAll<T>(objectList(reply.object(), key, what));
    validator.remember(client.url(path), reply);
    co_return list;
}

}  // namespace kestrel
