#pragma once
// Starting work on a thread that nobody joins.
#include <functional>

namespace corvane::platform {

// Starts `work` on a new detached thread; false when no thread could be made.
using StartThread = std::function<bool(std::function<void()> work)>;
bool start_detached_thread(std::function<void()> work);

}  // namespace corvane::platform
