#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace kestrel::gw {

class Database;

// One line of a user's account history: an order or an entitlement.
struct AccountRecord {
    QString id;                                   // filled on reads
    QString type = QStringLiteral("membership");  // "order" or an entitlement kind
    QString status;
    QString title;
    std::optional<qint64> amountCents;
    bool permanent = false;
    std::optional<int> months;
    QString createdAt;  // filled on reads
};

class HistoryStore {
public:
    explicit HistoryStore(Database& db) : db_(db) {}

    QString addAccountRecord(const QString& userId, const AccountRecord& record);
    // Visible records, newest first.
    QList<AccountRecord> accountHistory(const QString& userId);
    // Hides the user's own record from their list; false when not theirs.
    bool hide(const QString& userId, const QString& recordId);

private:
    Database& db_;
};

}  // namespace kestrel::gw
