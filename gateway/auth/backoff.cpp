/*
 * Turns a count of recent failures into a wait that doubles up to a ceiling.
 */
#include "backoff.h"

#include <algorithm>

namespace kestrel::gw {

std::chrono::milliseconds LoginBackoff::delayFor(int failures)
{
    if (failures < kFreeAttempts)
        return std::chrono::milliseconds(0);
    // Three failures give 500 ms, five give 2000 ms, seven or more 8000 ms; the cap keeps the
    // shift small.
    const int doublings = std::min(failures - kFreeAttempts, 10);
    return std::min<std::chrono::milliseconds>(kFirstDelay * (1LL << doublings), kMaxDelay);
}

}  // namespace kestrel::gw
