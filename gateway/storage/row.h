#pragma once

#include <QDateTime>
#include <QSqlQuery>
#include <QString>
#include <optional>

namespace kestrel::gw {

// One result row read by column name, so a SELECT list can grow or change
// order without shifting every reader.
class Row {
public:
    explicit Row(const QSqlQuery& query) : q_(query) {}

    QString text(const char* column) const { return value(column).toString(); }
    qint64 integer(const char* column) const { return value(column).toLongLong(); }
    bool flag(const char* column) const { return value(column).toLongLong() != 0; }
    bool isNull(const char* column) const { return value(column).isNull(); }
    std::optional<qint64> optionalInteger(const char* column) const
    {
        const QVariant v = value(column);
        return v.isNull() ? std::nullopt : std::optional<qint64>(v.toLongLong());
    }
    std::optional<QString> optionalText(const char* column) const
    {
        const QVariant v = value(column);
        return v.isNull() ? std::nullopt : std::optional<QString>(v.toString());
    }

private:
    QVariant value(const char* column) const { return q_.value(QLatin1String(column)); }

    const QSqlQuery& q_;
};

}  // namespace kestrel::gw
