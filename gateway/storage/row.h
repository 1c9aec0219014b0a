#pragma once

#include <QDateTime>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace kestrel::gw {

// Where each named column of one result sits, looked up once: asking a
// query for a column by name builds its record every time, which dominates
// reading thousands of rows.
class ColumnPositions {
public:
    explicit ColumnPositions(const QSqlQuery& query) : record_(query.record()) {}

    int of(const char* column)
    {
        for (const auto& [name, position] : known_) {
            if (name == column || std::strcmp(name, column) == 0)
                return position;
        }
        const int position = record_.indexOf(QLatin1String(column));
        known_.emplace_back(column, position);
        return position;
    }

private:
    QSqlRecord record_;
    std::vector<std::pair<const char*, int>> known_;
};

// One result row read by column name, so a SELECT list can grow or change
// order without shifting every reader. Loops over many rows pass the
// positions of their result.
class Row {
public:
    explicit Row(const QSqlQuery& query, ColumnPositions* positions = nullptr) : q_(query), positions_(positions) {}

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
    QVariant value(const char* column) const
    {
        return positions_ ? q_.value(positions_->of(column)) : q_.value(QLatin1String(column));
    }

    const QSqlQuery& q_;
    ColumnPositions* positions_;
};

}  // namespace kestrel::gw
