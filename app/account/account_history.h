#pragma once
// The signed-in user's orders and entitlement records, and placing orders.
// Everything here belongs to one user: it is dropped when the user changes.
#include "core/clock.h"
#include "core/single_flight.h"
#include "model/history_record.h"
#include "model/json.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <optional>
#include <vector>

namespace kestrel {

class Session;

// An order the gateway created (or a local one outside cloud mode).
struct Order {
    Json raw;  // the whole answer, as the payment step reads it
    QString id() const;
};

class AccountHistory : public QObject {
    Q_OBJECT
public:
    AccountHistory(Session& session, const Clock& clock, QObject* parent = nullptr);

    const std::vector<HistoryRecord>& records() const { return m_records; }

    QCoro::Task<void> loadAccountHistory();
    // A membership plan ("membership", planId) or a pack ("pack", packId).
    QCoro::Task<Order> createOrder(QString kind, std::optional<QString> packId = std::nullopt,
                                   std::optional<QString> planId = std::nullopt);
    QCoro::Task<void> deleteAccountHistory(QString type, QString id);
    // Puts records in place (tests).
    void replace(std::vector<HistoryRecord> records);

signals:
    void changed();

private:
    void clear();
    QString flightKey() const;
    QCoro::Task<void> fetch();
    // Reloads after a change of the user's own: never joins a load that
    // started before it.
    QCoro::Task<void> reloadAfterChange();

    Session& m_session;
    const Clock& m_clock;
    std::vector<HistoryRecord> m_records;
    SingleFlight* m_flights;
};

}  // namespace kestrel
