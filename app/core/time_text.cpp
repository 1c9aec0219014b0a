#include "core/time_text.h"

#include <QRegularExpression>

namespace kestrel {

std::optional<QDateTime> parseGatewayTime(const QString& text)
{
    QString s = text.trimmed();
    if (s.size() > 10 && s.at(10) == u' ')
        s[10] = u'T';
    // A zone written after a blank ("… 00:00:00 Z", "… +08:00") still names the
    // zone; a trailing Z always means UTC.
    static const QRegularExpression spacedZone(QStringLiteral("\\s+([Zz]|[+-]\\d{2}(:?\\d{2})?)$"));
    s.replace(spacedZone, QStringLiteral("\\1"));
    if (s.endsWith(u'z'))
        s.back() = u'Z';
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

QString shortGatewayTime(const QString& text)
{
    QString shown = text;
    if (const qsizetype t = shown.indexOf(u'T'); t >= 0)
        shown[t] = u' ';
    if (const qsizetype dot = shown.indexOf(u'.'); dot >= 0)
        shown.truncate(dot);
    return shown;
}

}  // namespace kestrel
