#pragma once
// Gateway times: ISO 8601 texts, read leniently, held in local time.
#include <QDateTime>
#include <QString>
#include <optional>

namespace kestrel {

// "2030-01-01T00:00:00Z", "2030-01-01 08:00:00+08:00", "2030-01-01" ... A text
// without an offset is local time. nullopt for anything that is no date.
std::optional<QDateTime> parseGatewayTime(const QString& text);

// "2024-05-01T10:20:30.123Z" shown as "2024-05-01 10:20:30": the T becomes a
// space and everything from the fraction on goes; other texts pass unchanged.
QString shortGatewayTime(const QString& text);

}  // namespace kestrel
