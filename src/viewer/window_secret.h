#pragma once
// The window secret: a fresh random secret that the viewer runtime receives on
// its standard input before the caller does, so that the runtime can tell the
// desktop window's requests from anything else that reaches its port. The
// latest secret that reached the runtime is cached for the shell's own
// requests to the viewer.
#include <chrono>
#include <string>
#include <string_view>

#include "common/result.h"
#include "framework/app.h"

namespace corvane::viewer {

// Refusals of send_window_secret, word for word.
inline constexpr std::string_view kViewerStopping = "Corvane is stopping its viewer.";
inline constexpr std::string_view kViewerUnavailable = "The Corvane viewer is unavailable.";
inline constexpr std::string_view kViewerNotRunning = "The Corvane viewer is not running.";
inline constexpr std::string_view kViewerNotReachable = "The Corvane viewer is not reachable.";

// How long the main thread may wait for room in the runtime's input; a
// runtime that stops reading must not freeze the window.
inline constexpr std::chrono::milliseconds kSecretWriteLimit{200};

// {"window_secret":"<secret>"} and a line feed.
std::string window_secret_line(std::string_view secret);

// Makes a new secret (64 lower-case hex characters), writes its line to the
// running viewer child's standard input, caches it and returns it; the error
// is one of the four refusals above. Never waits for app::ServerProcess: while
// another thread holds it the answer is kViewerStopping.
Result<std::string> send_window_secret(const fw::App& app);

struct WindowSecret {
    std::string secret;
    bool made_now = false;  // true when this call made and sent it
};

// The cached secret; when none is cached yet, a new one from
// send_window_secret (or its refusal).
Result<WindowSecret> get_window_secret(const fw::App& app);

}  // namespace corvane::viewer
