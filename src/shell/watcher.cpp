/*
 * Keeps the runtime child running from login on: each round builds the command, spawns the child,
 * waits for its end and decides whether to go again. Exit code 0, a recorded stop, an ending
 * signal or a fatal error ends the loop; other exits lead to a pause and another round. The
 * backoff is carried from round to round, and one log file takes both the watcher's own lines and
 * the child's output. Clock, spawning and the signal descriptor come in through WatcherSystem.
 */
#include "shell/watcher.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "common/json.h"
#include "common/windows_path.h"
#include "platform/ending_signals.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "viewer/child_env.h"
#include "viewer/quit.h"
#include "viewer/runtime_command.h"

namespace corvane::shell {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kInitialBackoff = 10;
// In seconds. Repeated short runs wait 10, 20, 40, 80, 160 and then 300, as doubling 160 gives 320
// and is capped.
constexpr int kMaxBackoff = 300;
// The exit code with which the child asks for a prompt restart; it is not counted as a failure by
// the backoff.
constexpr int kRestartRequestCode = 75;
constexpr long long kLongRunSeconds = 600;
constexpr std::size_t kDesiredStateMaxBytes = 64 * 1024;

constexpr std::string_view kFatalPrefix = "the watcher could not start, so login startup ends: ";

}  // namespace

// A negative `ending_signals` turns signal handling off: the loop then just waits for the child
// and sleeps through its pauses.
WatcherSystem real_watcher_system(int ending_signals) {
    return WatcherSystem{
        .env = platform::Environment::current(),
        .clock = platform::real_clock(),
        .pid = ::getpid(),
        .executable_path = [] { return platform::executable_path(); },
        .spawn = [](platform::Command command) { return platform::spawn(std::move(command)); },
        .ending_signals = ending_signals,
        // As long as the window gives its own runtime.
        .stop_grace = viewer::kStopKillAfter,
    };
}

// The option wins over CORVANE_HOME, which wins over the folder under HOME. Only the first
// `--corvane-home` is looked at; when its value is missing or empty, the environment decides.
// Without HOME as well there is no home, and the watcher ends with code 1 before it has a log.
std::optional<fs::path> watcher_home(const std::vector<std::string>& args,
                                     const platform::Environment& env) {
    const auto option = std::find(args.begin(), args.end(), "--corvane-home");
    if (option != args.end() && std::next(option) != args.end() && !std::next(option)->empty()) {
        return fs::path(*std::next(option));
    }
    if (auto home = env.get("CORVANE_HOME"); home && !home->empty()) return fs::path(*home);
    if (auto profile = env.get("HOME")) return fs::path(*profile) / ".corvane";
    return std::nullopt;
}

// A file that cannot be read or parsed, or that holds another state, counts as not stopped, so
// restarting goes on unless a stop is positively recorded.
bool desired_state_stopped(const fs::path& home) {
    const auto text =
        platform::read_file(home / "state" / "watcher-desired.json", kDesiredStateMaxBytes);
    if (!text) return false;
    const auto value = json::parse(*text);
    if (!value) return false;
    return json::string_member(*value, "state") == "stopped";
}

std::string watcher_log_line(std::chrono::system_clock::time_point now, std::string_view message) {
    using namespace std::chrono;
    // Times before 1970 are clamped to the epoch. Second 86461, for example, falls on day 1 with
    // 61 seconds left and gives 1970-01-02T00:01:01Z.
    const auto seconds = std::max(floor<std::chrono::seconds>(now.time_since_epoch()), 0s);
    const sys_days day = floor<days>(sys_seconds(seconds));
    const year_month_day date(day);
    const hh_mm_ss time(sys_seconds(seconds) - day);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02uT%02d:%02d:%02dZ ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                  int(time.minutes().count()), int(time.seconds().count()));
    std::string line(stamp);
    line.append(message);
    line += '\n';
    return line;
}

// An empty descriptor means no log, which callers accept, so logging trouble does not stop the
// watcher. The size is checked at each opening and one older file is kept, since the rename
// replaces the previous ".1". When the rename fails, lines go on being appended to the same file.
platform::UniqueFd open_watcher_log(const std::optional<fs::path>& log_path) {
    if (!log_path) return {};
    if (const auto size = platform::file_size(*log_path); size && *size > kWatcherLogLimit) {
        std::error_code ignored;
        fs::path rotated = *log_path;
        rotated += ".1";
        fs::rename(*log_path, rotated, ignored);
    }
    auto file = platform::open_for_append(*log_path, 0600);
    if (!file) return {};
    return std::move(*file);
}

void append_watcher_log(const std::optional<fs::path>& log_path,
                        std::chrono::system_clock::time_point now, std::string_view message) {
    const platform::UniqueFd file = open_watcher_log(log_path);
    if (!file) return;
    const std::string line = watcher_log_line(now, message);
    std::size_t written = 0;
    // write may take only part of the line, so the rest is offered again; an error drops what is
    // left.
    while (written < line.size()) {
        const ssize_t n = ::write(file.get(), line.data() + written, line.size() - written);
        if (n <= 0) return;
        written += static_cast<std::size_t>(n);
    }
}

// Returns the pause for this restart and the backoff to pass in next time. A run of at least 600
// seconds starts the series afresh: with a backoff of 160 and a run of 700 seconds the delay is 10
// and the next backoff 20. Code 75 waits 1 second and also resets the backoff to 10.
RestartDelay next_restart_delay(int exit_code, long long run_seconds, int backoff_seconds) {
    if (exit_code == kRestartRequestCode) return {1, kInitialBackoff};
    const int delay = run_seconds >= kLongRunSeconds ? kInitialBackoff : backoff_seconds;
    return {delay, std::min(delay * 2, kMaxBackoff)};
}

namespace {

std::string signal_name(int number) {
    switch (number) {
        case SIGTERM: return "SIGTERM";
        case SIGINT: return "SIGINT";
        case SIGHUP: return "SIGHUP";
        default: return "signal " + std::to_string(number);
    }
}

// The first ending signal read from `fd`; 0 when none has come.
int caught_signal(int fd) {
    const auto caught = platform::take_caught_signals(fd);
    return caught.empty() ? 0 : caught.front().number;
}

// Waits until `child` has ended (left unreaped) or an ending signal has
// come on `signals`: the signal's number, or 0 when the child ended first.
int wait_for_end_or_signal(const platform::Child& child, int signals) {
    const platform::UniqueFd pidfd = platform::open_process_fd(child.pid());
    while (true) {
        // Signals are looked at before the child, so when both have happened the signal wins and
        // its number is returned.
        if (const int number = caught_signal(signals)) return number;
        // The child stays unreaped here because the caller still has to collect its exit code with
        // wait().
        if (child.ended_unreaped()) return 0;
        // Kernels without process descriptors: look again each second.
        pollfd entries[2] = {{signals, POLLIN, 0}, {pidfd.get(), POLLIN, 0}};
        (void)::poll(entries, pidfd ? 2 : 1, pidfd ? -1 : 1000);
    }
}

// Waits `delay`, or less when an ending signal comes first: its number, else 0.
int pause_unless_signalled(const WatcherSystem& system, std::chrono::milliseconds delay) {
    // Without a signal descriptor nothing can cut the pause short, so the system's own clock does
    // the sleeping.
    if (system.ending_signals < 0) {
        system.clock.sleep(delay);
        return 0;
    }
    // The deadline is fixed once, so a poll that wakes early does not lengthen the pause.
    const auto deadline = std::chrono::steady_clock::now() + delay;
    while (true) {
        if (const int number = caught_signal(system.ending_signals)) return number;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return 0;
        pollfd entry{system.ending_signals, POLLIN, 0};
        (void)::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
    }
}

// Builds the runtime child of one round; the error is the fatal message.
Result<platform::Command> build_watcher_command(const WatcherSystem& system, const fs::path& home) {
    const auto executable = system.executable_path();
    if (!executable) return fail(executable.error());
    const auto folder = platform::parent_folder(*executable);
    if (!folder) return fail("the app executable directory is unavailable");

    const auto runtime = viewer::installed_runtime_paths(*folder, *folder);
    if (const auto present = viewer::check_installed_runtime(runtime); !present) {
        return fail(present.error());
    }

    // CORVANE_HOME and CORVANE_LOGIN_TASK_PID are set after the environment is sanitised, so that
    // step cannot touch them. PATH is replaced only when a new one could be built.
    platform::Command command;
    command.program = runtime.program.string();
    command.base = system.env;
    viewer::sanitize_child_environment(command, system.env);
    command.args = {simplify_verbatim_path(runtime.script.string()), "start", "--foreground"};
    command.set_env("CORVANE_HOME", home.string());
    command.set_env("CORVANE_LOGIN_TASK_PID", std::to_string(system.pid));
    if (auto path = viewer::build_child_path(runtime.program, system.env)) {
        command.set_env("PATH", std::move(*path));
    }
    command.in = platform::Stdio::null();
    return command;
}

}  // namespace

int run_login_startup_watcher(const std::vector<std::string>& args, const WatcherSystem& system) {
    const auto home = watcher_home(args, system.env);
    if (!home) return 1;

    std::optional<fs::path> log_path;
    // If the folder cannot be made, `log_path` stays empty: log lines are dropped and the child's
    // output goes to the null device.
    if (platform::create_directories(*home / "logs", 0700)) {
        log_path = *home / "logs" / "login-startup.log";
    }
    const auto log = [&](std::string_view message) {
        append_watcher_log(log_path, system.clock.system_now(), message);
    };
    // Used in later rounds too: a command that cannot be built or spawned ends the watcher with
    // code 1 instead of being retried.
    const auto fatal = [&](std::string_view message) {
        log(std::string(kFatalPrefix) + std::string(message));
        return 1;
    };

    int backoff = kInitialBackoff;
    for (;;) {
        const auto started = system.clock.steady_now();
        auto command = build_watcher_command(system, *home);
        if (!command) return fatal(command.error());

        // The child's output goes to the log; the file is kept open only
        // until the child has its own copy.
        platform::UniqueFd output = open_watcher_log(log_path);
        command->out = output ? platform::Stdio::file(output.get()) : platform::Stdio::null();
        command->err = command->out;
        auto child = system.spawn(std::move(*command));
        output.reset();
        if (!child) return fatal(child.error());

        log("started the watcher (process " + std::to_string(child->pid()) + ")");
        if (system.ending_signals >= 0) {
            // A non-zero number means the child may still be running, so its group is ended before
            // returning; 0 means it has ended and wait() below collects it.
            if (const int number = wait_for_end_or_signal(*child, system.ending_signals)) {
                // Stopped as the window stops its own runtime, so that
                // nothing of it outlives the watcher.
                const auto stopped = child->end_group(system.stop_grace);
                log("the watcher was stopped on " + signal_name(number) + " (code " +
                    (stopped ? std::to_string(stopped->code) : stopped.error()) +
                    "); login startup ends");
                // The shell convention for an end by signal: SIGTERM, 15, gives 143.
                return 128 + number;
            }
        }
        const auto status = child->wait();
        if (!status) return fatal(status.error());
        const int code = status->code;
        // Measured on the steady clock, so changes of the system time do not matter; fractions are
        // cut off, and 599.9 seconds still count as a short run.
        const auto run_seconds =
            std::chrono::duration_cast<std::chrono::seconds>(system.clock.steady_now() - started)
                .count();

        // The stop state is read after the child has ended, so a stop recorded during the run is
        // seen. It gives 0 even when the child's own code was not 0.
        if (code == 0 || desired_state_stopped(*home)) {
            log("the watcher exited with code " + std::to_string(code) + "; login startup ends");
            return 0;
        }
        const RestartDelay next = next_restart_delay(code, run_seconds, backoff);
        backoff = next.next_backoff_seconds;
        log("the watcher exited with code " + std::to_string(code) + "; it starts again in " +
            std::to_string(next.delay_seconds) + " seconds");
        const auto delay = std::chrono::seconds(next.delay_seconds);
        // No child is running during the pause, so a signal here needs no group to end.
        if (const int number = pause_unless_signalled(system, delay)) {
            log(signal_name(number) + " came before the watcher started again; login startup ends");
            return 128 + number;
        }
    }
}

}  // namespace corvane::shell
