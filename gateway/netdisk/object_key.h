#pragma once

#include <QString>
#include <optional>

namespace kestrel::gw {

// What a netdisk object key names: "feijipan:" + URL-safe Base64 (padding
// optional) of the UTF-8 JSON array [share id, access code, file id].
struct ObjectKey {
    QString shareId;
    QString accessCode;
    QString fileId;
};

inline constexpr char kNetdiskKeyPrefix[] = "feijipan:";

QString encodeObjectKey(const ObjectKey& key);
// nullopt for another prefix, bad Base64, bad JSON or another shape.
std::optional<ObjectKey> decodeObjectKey(const QString& text);
bool isNetdiskKey(const QString& text);

}  // namespace kestrel::gw
