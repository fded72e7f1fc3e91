#pragma once
// The four records the windowed application shares between its hooks,
// commands, tasks and threads. Each is created once, before the application
// is built, and lives until the process ends.
#include <atomic>
#include <optional>
#include <string>

#include "common/guarded.h"
#include "common/json.h"
#include "platform/fd.h"
#include "platform/process.h"
#include "url/url.h"

namespace corvane::app {

// Where the viewer is and where window `main` should go next.
struct ViewerFields {
    std::optional<url::Url> viewer_url;      // set by the first ready line taken, never cleared
    std::optional<std::string> session;      // the current linked session id
    std::optional<std::string> pending_place;  // taken by the next navigation
    bool shell_loaded = false;               // the splash page has finished loading
};
struct ViewerState {
    Guarded<ViewerFields> fields;
};

// The running viewer child: its process and, while open, its standard input
// (the parent pipe). Its output and error pipes belong to the reader threads.
struct ViewerChild {
    platform::Child process;
    platform::UniqueFd stdin_pipe;
};
struct ServerProcess {
    Guarded<std::optional<ViewerChild>> child;
};

// The progress of quitting: independent flags, no lock. `stop_now`: the
// program was told to end again while ending; a runtime still running is
// killed within 1 s, whatever the other flags say.
struct QuitState {
    std::atomic<bool> check_pending{false};
    std::atomic<bool> quitting{false};
    std::atomic<bool> quick_stop{false};
    std::atomic<bool> stop_now{false};
};

// The desktop token and the update status.
struct UpdateState {
    explicit UpdateState(std::string token)
        : desktop_token(std::move(token)), status(Json{{"state", "idle"}}) {}

    const std::string desktop_token;  // 64 lower-case hex characters, made once per run
    Guarded<Json> status;
    std::atomic<bool> installing{false};
};

// A fresh desktop token for this run.
std::string make_desktop_token();

}  // namespace corvane::app
