#pragma once
// Waiting for what another process does, by polling what it leaves behind.
#include <chrono>
#include <functional>
#include <thread>

namespace corvane::test {

// A hang guard for waits on another process; never a measure of speed.
inline constexpr std::chrono::seconds kHangGuard{60};

// Polls `condition` every 20 ms until it holds or `guard` has passed.
inline bool wait_for(const std::function<bool()>& condition,
                     std::chrono::milliseconds guard = kHangGuard) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace corvane::test
