/*
 * Holds the current membership plans and signals when they are replaced, so that readers take
 * plans() again after changed(). Loading is a coroutine, and the old list stays readable while it
 * waits.
 */
#pragma once
// The membership plans on sale.
#include "core/gateway_client.h"
#include "core/single_flight.h"
#include "model/membership_plan.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <vector>

namespace kestrel {

class Plans : public QObject {
    Q_OBJECT
public:
    explicit Plans(QObject* parent = nullptr);

    const std::vector<MembershipPlan>& plans() const { return m_plans; }
    QCoro::Task<void> loadMembershipPlans();
    // Puts plans in place (tests).
    void replace(std::vector<MembershipPlan> plans);

signals:
    void changed();

private:
    std::vector<MembershipPlan> m_plans;
    ListValidator m_validator;
    // A child of this object, which deletes it.
    SingleFlight* m_flights;
};

}  // namespace kestrel
