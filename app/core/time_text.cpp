#include "core/time_text.h"

namespace kestrel {

std::optional<QDateTime> parseGatewayTime(const QString& text)
{
    QString s = text.trimmed();
    if (s.size() > 10 && s.at(10) == u' ')
        s[10] = u'T';
    QDateTime value = QDateTime::fromString(s, Qt::ISODateWithMs);
    if (!value.isValid())
        value = QDateTime::fromString(s, Qt::ISODate);
    if (!value.isValid()) {
        const QDate date = QDate::fromString(s, Qt::ISODate);
        if (!date.isValid())
            return std::nullopt;
        value = QDateTime(date, QTime(0, 0));
    }
    return value.toLocalTime();
}

}  // namespace kestrel
