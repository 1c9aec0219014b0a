/*
 * Keeps one ConsoleDesk per administrator session and hands out its two services. The desk is a
 * child object of the session, found again by its object name, so no global is needed and it is
 * destroyed with the session object.
 */
#include "admin/console/console_desk.h"
#include "admin/admin_session.h"
#include "admin/resource_admin.h"
#include "tickets/admin_tickets.h"

namespace kestrel {

namespace {

class ConsoleDesk : public QObject {
public:
    // Both services are children of the desk and go with it. The token held at this moment is the
    // one later changes are compared with.
    ConsoleDesk(const Services& services)
        : QObject(&services.admin),
          resources(new ResourceAdmin(services.admin, services.catalog, services.clock, this)),
          tickets(new AdminTickets(services.admin, this)),
          m_token(services.admin.token())
    {
        setObjectName(QStringLiteral("consoleDesk"));
        AdminSession* admin = &services.admin;
        connect(admin, &AdminSession::changed, this, [this, admin] {
            // A signal that leaves the token as it was must not empty the desk; only a sign-out or
            // a different token does.
            if (admin->token() == m_token)
                return;
            m_token = admin->token();
            tickets->clear();
        });
    }

    ResourceAdmin* resources;
    AdminTickets* tickets;

private:
    std::optional<QString> m_token;
};

// The search covers direct children only. The class has no Q_OBJECT, so the match rests on the
// name and a static_cast.
ConsoleDesk& desk(const Services& services)
{
    // Only this file makes a child of that name.
    if (auto* found = services.admin.findChild<QObject*>(QStringLiteral("consoleDesk"), Qt::FindDirectChildrenOnly))
        return *static_cast<ConsoleDesk*>(found);
    return *new ConsoleDesk(services);
}

}  // namespace

ResourceAdmin& resourceAdmin(const Services& services)
{
    return *desk(services).resources;
}

AdminTickets& adminTickets(const Services& services)
{
    return *desk(services).tickets;
}

}  // namespace kestrel
