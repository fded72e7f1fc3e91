#include "viewer/quit.h"

#include <chrono>
#include <optional>

#include "shell/app_state.h"

namespace corvane::viewer {

namespace {

constexpr std::chrono::seconds kStopWait{5};

}  // namespace

void handle_quit_request(const fw::App& app) {
    const auto quit = app.state<shell::QuitState>();
    if (quit && quit->quitting.exchange(true)) return;
    // The stop may wait for the child; it runs off the main thread.
    app.runtime().spawn_blocking([app] {
        stop_viewer_child(app);
        app.exit(0);
    });
}

void stop_viewer_child(const fw::App& app) {
    const auto server = app.state<shell::ServerProcess>();
    if (!server) return;
    auto child = server->child.lock();
    if (child.broken() || !child->has_value()) return;
    shell::ViewerChild viewer = std::move(**child);
    child->reset();
    viewer.stdin_pipe.reset();
    const auto ended = viewer.process.wait_for(kStopWait);
    if (!ended || !*ended) (void)viewer.process.kill();
}

}  // namespace corvane::viewer
