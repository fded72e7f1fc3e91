#include "viewer/window_secret.h"

#include <optional>

#include "common/tokens.h"
#include "platform/pipe_io.h"
#include "app/state.h"

namespace corvane::viewer {

namespace {

// The latest secret that reached the runtime. One per application, which is
// one per process; a holder's failure leaves the value usable.
struct WindowSecretCache {
    Guarded<std::optional<std::string>> secret;
};

std::shared_ptr<WindowSecretCache> cache_of(const fw::App& app) {
    if (auto cache = app.state<WindowSecretCache>()) return cache;
    // Two threads may race to make it; manage() keeps the first.
    (void)app.manage(std::make_shared<WindowSecretCache>());
    return app.state<WindowSecretCache>();
}

}  // namespace

std::string window_secret_line(std::string_view secret) {
    std::string line = R"({"window_secret":")";
    line.append(secret);
    line += "\"}\n";
    return line;
}

Result<std::string> send_window_secret(const fw::App& app) {
    std::string secret = tokens::random_hex_token();
    const auto server = app.state<app::ServerProcess>();
    if (!server) return fail(std::string(kViewerNotRunning));
    auto slot = server->child.try_lock();
    if (!slot) return fail(std::string(kViewerStopping));
    if (slot->broken()) return fail(std::string(kViewerUnavailable));
    std::optional<app::ViewerChild>& child = **slot;
    if (!child || !child->stdin_pipe) return fail(std::string(kViewerNotRunning));
    // Bounded: this runs on the main thread, and a runtime that stopped
    // reading must not freeze the window.
    const int fd = child->stdin_pipe.get();
    if (!platform::write_within(fd, window_secret_line(secret), kSecretWriteLimit)) {
        return fail(std::string(kViewerNotReachable));
    }
    {
        const auto cache = cache_of(app);
        auto cached = cache->secret.lock();
        *cached = secret;
    }
    return secret;
}

Result<WindowSecret> get_window_secret(const fw::App& app) {
    {
        const auto cache = cache_of(app);
        auto cached = cache->secret.lock();
        if (*cached) return WindowSecret{**cached, false};
    }
    auto sent = send_window_secret(app);
    if (!sent) return fail(sent.error());
    return WindowSecret{std::move(*sent), true};
}

}  // namespace corvane::viewer
