/*
 * Detaches the new std::thread at once, so nothing can join it; an exception that escapes the work
 * terminates the process.
 */
#include "platform/threads.h"

#include <system_error>
#include <thread>
#include <utility>

namespace corvane::platform {

bool start_detached_thread(std::function<void()> work) {
    try {
        std::thread(std::move(work)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace corvane::platform
