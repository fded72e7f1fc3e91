/*
 * Builds a Clock from three captureless lambdas over the standard library, so its copies share no
 * state.
 */
#include "platform/clock.h"

#include <thread>

namespace corvane::platform {

Clock real_clock() {
    return {
        [] { return std::chrono::steady_clock::now(); },
        [] { return std::chrono::system_clock::now(); },
        [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); },
    };
}

}  // namespace corvane::platform
