/*
 * Converts between QDateTime and UTC text in whole seconds; fractions are accepted on reading but
 * not written.
 */
#include "time_util.h"

#include <QTimeZone>

namespace kestrel::gw {

QString isoUtc(const QDateTime& time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'"));
}

QString nowIsoUtc()
{
    return isoUtc(QDateTime::currentDateTimeUtc());
}

std::optional<QDateTime> parseIsoUtc(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        parsed = QDateTime::fromString(text, Qt::ISODate);
    if (!parsed.isValid())
        return std::nullopt;
    // Text without a zone parses as local time; its clock reading is kept and relabelled, so
    // 12:00:00 becomes 12:00:00Z.
    if (parsed.timeSpec() == Qt::LocalTime)
        parsed.setTimeZone(QTimeZone::utc());
    return parsed.toUTC();
}

}  // namespace kestrel::gw
