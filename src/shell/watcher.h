#pragma once
// The login-startup watcher: keeps the installed viewer runtime running in the
// background, without a window, and restarts it with a back-off when it ends
// badly. Everything it has to say goes to its own log file. An ending signal
// (SIGTERM, SIGINT, SIGHUP) stops the runtime and ends it.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/fd.h"
#include "platform/process.h"

namespace corvane::shell {

// Rotation happens once the log has grown beyond this many bytes.
inline constexpr std::uintmax_t kWatcherLogLimit = 1'048'575;

// What the watcher takes from the system; tests hand in fakes.
struct WatcherSystem {
    platform::Environment env;
    platform::Clock clock;
    pid_t pid = 0;
    std::function<Result<std::filesystem::path>()> executable_path;
    std::function<Result<platform::Child>(platform::Command)> spawn;
    // Where the ending signals that reach the watcher are read, each as its
    // number (the descriptor of platform::catch_ending_signals); -1 when
    // none are watched: then the back-off waits on `clock.sleep`.
    int ending_signals = -1;
    // How long the runtime has to end on SIGTERM before what is left of its
    // process group is killed.
    std::chrono::milliseconds stop_grace{0};
};

// The machine's watcher; `ending_signals` as in WatcherSystem.
WatcherSystem real_watcher_system(int ending_signals = -1);

// The home folder: "--corvane-home" and its value, else CORVANE_HOME, else
// HOME joined with ".corvane"; none when no rule applies.
std::optional<std::filesystem::path> watcher_home(const std::vector<std::string>& args,
                                                  const platform::Environment& env);

// True only when the file parses as JSON whose member "state" is "stopped".
bool desired_state_stopped(const std::filesystem::path& home);

// "YYYY-MM-DDTHH:MM:SSZ message\n" in UTC; times before 1970 count as 1970.
std::string watcher_log_line(std::chrono::system_clock::time_point now, std::string_view message);

// Rotates a log that has grown beyond the limit to "<name>.1", then opens it
// for appending (created 0600). No path, or a failure to open, gives no file.
platform::UniqueFd open_watcher_log(const std::optional<std::filesystem::path>& log_path);

void append_watcher_log(const std::optional<std::filesystem::path>& log_path,
                        std::chrono::system_clock::time_point now, std::string_view message);

// The back-off rule: the delay before the next start, and the new back-off.
struct RestartDelay {
    int delay_seconds;
    int next_backoff_seconds;
};
RestartDelay next_restart_delay(int exit_code, long long run_seconds, int backoff_seconds);

// Runs the watcher; `args` is the argument list after the program name,
// beginning with "--watcher". Returns the process exit code: 0 or 1, or
// 128 + the number of the ending signal that ended it.
int run_login_startup_watcher(const std::vector<std::string>& args, const WatcherSystem& system);

}  // namespace corvane::shell
