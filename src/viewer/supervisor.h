#pragma once
// Starting the viewer runtime and keeping it running.
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>

#include "common/guarded.h"
#include "framework/app.h"

namespace corvane::viewer {

// The instants of the viewer child's non-zero exits, shared by every start of one run.
using RestartHistory = Guarded<std::deque<std::chrono::steady_clock::time_point>>;

// Starts the viewer child on `port`. (The runtime's launch and supervision
// come with the viewer lifecycle; for now the request is only noted.)
void start_viewer_runtime(const fw::App& app, std::uint16_t port,
                          std::shared_ptr<RestartHistory> history, bool restart);

}  // namespace corvane::viewer
