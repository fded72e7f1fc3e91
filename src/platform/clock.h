#pragma once
// Time as an injectable value, so loops that wait can be tested without waiting.
#include <chrono>
#include <functional>

namespace corvane::platform {

struct Clock {
    std::function<std::chrono::steady_clock::time_point()> steady_now;
    std::function<std::chrono::system_clock::time_point()> system_now;
    std::function<void(std::chrono::milliseconds)> sleep;
};

// The system's clocks and a real sleep.
Clock real_clock();

}  // namespace corvane::platform
