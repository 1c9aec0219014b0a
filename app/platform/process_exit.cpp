/*
 * Ends the event loop with a code, or passes the code to an installed handler instead.
 */
#include "platform/process_exit.h"

#include <QCoreApplication>

namespace kestrel {

namespace {
std::function<void(int)>& handler()
{
    static std::function<void(int)> installed;
    return installed;
}
}  // namespace

void exitClient(int code)
{
    if (handler()) {
        handler()(code);
        return;
    }
    // Returns to the caller; the loop ends afterwards.
    QCoreApplication::exit(code);
}

void setExitHandler(std::function<void(int)> replacement)
{
    handler() = std::move(replacement);
}

}  // namespace kestrel
