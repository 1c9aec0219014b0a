#pragma once

#include <chrono>

namespace kestrel::gw {

// Delay before answering a sign-in for a name that has `failures` recent
// failed attempts. The name's existence plays no part in it.
struct LoginBackoff {
    static constexpr int kFreeAttempts = 3;
    static constexpr std::chrono::minutes kWindow{15};
    static constexpr std::chrono::milliseconds kFirstDelay{500};
    static constexpr std::chrono::milliseconds kMaxDelay{8000};

    static std::chrono::milliseconds delayFor(int failures);
};

}  // namespace kestrel::gw
