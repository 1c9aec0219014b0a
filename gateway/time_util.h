#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace kestrel::gw {

// Times are stored and sent as ISO 8601 UTC texts ("2025-01-31T12:00:00Z"),
// which also sort correctly as plain text.
QString isoUtc(const QDateTime& time);
QString nowIsoUtc();
std::optional<QDateTime> parseIsoUtc(const QString& text);

}  // namespace kestrel::gw
