#include "viewer/quit.h"

#include <chrono>
#include <optional>

#include "app/state.h"

namespace corvane::viewer {

namespace {

constexpr std::chrono::seconds kStopWait{5};

}  // namespace

void handle_quit_request(const fw::App& app) {
    const auto quit = app.state<app::QuitState>();
    if (quit && quit->quitting.exchange(true)) return;
    // The stop may wait for the child; it runs off the main thread.
    app.runtime().spawn_blocking([app] {
        stop_viewer_child(app);
        app.exit(0);
    });
}

void stop_viewer_child(const fw::App& app) {
    const auto server = app.state<app::ServerProcess>();
    if (!server) return;
    auto child = server->child.lock();
    if (child.broken() || !child->has_value()) return;
    app::ViewerChild viewer = std::move(**child);
    child->reset();
    viewer.stdin_pipe.reset();
    const auto ended = viewer.process.wait_for(kStopWait);
    if (!ended || !*ended) (void)viewer.process.kill();
}

}  // namespace corvane::viewer
