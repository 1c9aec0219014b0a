#pragma once
// The client half of the console's home bench: run against a gateway already
// seeded and signed into; prints `name value` lines.
#include "bench_gateway.h"

#include <QString>
#include <functional>

namespace kestrel::bench {

// Changes the ticket list on the gateway (the i-th time), so the next tick
// reads a new page rather than a 304.
using ReplyTrigger = std::function<void(int)>;

void measureConsoleClient(int port, const QString& adminToken, const ReplyTrigger& changeTickets);

}  // namespace kestrel::bench
