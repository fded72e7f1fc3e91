#pragma once
// Starting the viewer runtime child and keeping it running: its command line
// and environment, the restart limit (five restarts within 60 seconds), and
// the filling of app::ServerProcess. The readers of the child's output call back
// here each time a child's output has ended.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/guarded.h"
#include "common/result.h"
#include "framework/app.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "app/toast_poster.h"

namespace corvane::viewer {

inline constexpr std::string_view kRecoveryStopped =
    "Corvane's viewer stopped more than five times in 60 seconds. Automatic recovery stopped.";
inline constexpr std::string_view kStartFailedPrefix = "Could not start Corvane: ";
inline constexpr std::string_view kInspectFailedPrefix = "Could not inspect the viewer process: ";
inline constexpr std::string_view kNoExecutableFolder = "app executable directory is unavailable";

// Non-zero exits younger than this count towards the limit; the sixth within
// it stops recovery.
inline constexpr std::chrono::seconds kRestartWindow{60};
inline constexpr std::size_t kExitsThatStopRecovery = 6;
// The output reader's pauses: before the early-exit report, and between the
// restart calls while the old child still runs.
inline constexpr std::chrono::milliseconds kEarlyExitWait{400};
inline constexpr std::chrono::milliseconds kRestartPoll{50};

// The heap limit given when the child's NODE_OPTIONS names none.
inline constexpr long kDefaultHeapLimitMb = 640;

// What the viewer's start and supervision take from the system; tests hand
// in fakes.
struct ViewerSystem {
    // The shell's environment, read at each start.
    std::function<platform::Environment()> environment;
    // The application's resource folder; the error is shown after "Could not start Corvane: ".
    std::function<Result<std::filesystem::path>(const fw::App&)> resource_folder;
    std::function<Result<std::filesystem::path>()> executable_path;
    std::function<Result<platform::Child>(platform::Command)> spawn;
    std::function<std::chrono::steady_clock::time_point()> steady_now;
    std::function<void(std::chrono::milliseconds)> sleep;
    // Hands on the notifications that the viewer asks for, without waiting
    // on the notification server; none are shown when empty.
    app::ToastPoster post_toast;
    pid_t shell_pid = 0;
};

ViewerSystem real_viewer_system();

// The instants of the viewer child's non-zero exits, oldest first.
using RestartHistory = Guarded<std::deque<std::chrono::steady_clock::time_point>>;

// What every start of one run shares: made once by setup.
struct ViewerRun {
    ViewerSystem system;
    std::uint16_t port = 0;  // every child of the run listens here
    std::shared_ptr<RestartHistory> history = std::make_shared<RestartHistory>();
};

std::shared_ptr<const ViewerRun> make_viewer_run(std::uint16_t port,
                                                 ViewerSystem system = real_viewer_system());

// First start (`restart` false): starts the viewer child unless one is in
// app::ServerProcess already. Restart call (`restart` true, with the process id of
// the child whose output ended): when that child has ended with a non-zero
// code, starts the next one on the same port, unless this is the sixth
// non-zero exit within 60 seconds. Returns false only when the child still
// runs (the caller asks again later); every other outcome, failures included
// (shown through the status push), settles the matter and returns true.
bool start_viewer_runtime(const fw::App& app, const std::shared_ptr<const ViewerRun>& run,
                          bool restart, pid_t expected_pid = 0);

// The child's NODE_OPTIONS from its inherited one and the requested heap limit
// (CORVANE_WEB_MAX_OLD_SPACE_MB): kept when it already names
// --max-old-space-size (any letter case, "_" for "-"), else trimmed and given
// --max-old-space-size=<MB>, 640 unless the request is a number from 256 to
// 4096 (rounded, halves away from zero).
std::string node_options_with_heap_limit(const std::optional<std::string>& current,
                                         const std::optional<std::string>& requested);

}  // namespace corvane::viewer
