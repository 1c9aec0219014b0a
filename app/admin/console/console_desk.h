#pragma once
// The services of the console's home section: the catalogue changes and the
// ticket desk. They live with the administrator's session (so with the
// application, never with a view), are made the first time a view asks, and
// the desk is emptied whenever the session ends or changes hands.
#include "context/services.h"

namespace kestrel {

class AdminTickets;
class ResourceAdmin;

ResourceAdmin& resourceAdmin(const Services& services);
AdminTickets& adminTickets(const Services& services);

}  // namespace kestrel
