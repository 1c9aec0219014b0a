#pragma once
// Gateway times: ISO 8601 texts, read leniently, held in local time.
#include <QDateTime>
#include <QString>
#include <optional>

namespace kestrel {

// "2030-01-01T00:00:00Z", "2030-01-01 08:00:00+08:00", "2030-01-01" ... A text
// without an offset is local time. nullopt for anything that is no date.
std::optional<QDateTime> parseGatewayTime(const QString& text);

}  // namespace kestrel
