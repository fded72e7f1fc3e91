#include "shell/launcher.h"

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/ending_signals.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/session_bus.h"

namespace corvane::shell {

namespace {

// The launcher's process id, in the environment of the program it starts.
constexpr const char* kLauncherMark = "CORVANE_DESKTOP_LAUNCHER";

void diagnostic(const std::string& message) {
    std::fprintf(stderr, "[corvane-desktop] %s\n", message.c_str());
    std::fflush(stderr);
}

std::optional<pid_t> marked_launcher() {
    const char* mark = std::getenv(kLauncherMark);
    if (!mark) return std::nullopt;
    const std::string_view text(mark);
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (error != std::errc() || end != text.data() + text.size() || pid <= 0) return std::nullopt;
    return pid;
}

// Passes the ending signals on to `program` until it ends, and gives its
// exit code (128 + the signal's number when a signal ended it).
int relay_until_the_end(platform::Child& program) {
    sigset_t waited = platform::ending_signal_set();
    sigaddset(&waited, SIGCHLD);
    while (true) {
        const auto ended = program.try_wait();
        if (!ended) {
            diagnostic("the program cannot be waited for: " + ended.error());
            return 1;
        }
        if (ended->has_value()) return (*ended)->code;
        // SIGCHLD wakes the wait; the second is a margin for one that
        // came before the block.
        const timespec margin{1, 0};
        siginfo_t info{};
        const int number = ::sigtimedwait(&waited, &info, &margin);
        if (number == SIGTERM || number == SIGINT || number == SIGHUP) {
            ::kill(program.pid(), number);
        }
    }
}

}  // namespace

std::variant<int, LaunchedProgram> run_launcher(const std::vector<std::string>& command_line) {
    if (const auto launcher = marked_launcher(); launcher && *launcher == ::getppid()) {
        ::unsetenv(kLauncherMark);
        // Started as /proc/self/exe, whose name the system would show.
        ::prctl(PR_SET_NAME, "corvane-desktop", 0, 0, 0);
        LaunchedProgram program;
        program.launcher_end =
            platform::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, *launcher, 0)));
        // A launcher that ended before its descriptor was taken is gone
        // already: the program has no one to answer to.
        if (::getppid() != *launcher) return 128 + SIGHUP;
        return program;
    }

    // Held from before any thread existed: the signals wait to be taken here.
    sigset_t held = platform::ending_signal_set();
    sigaddset(&held, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &held, nullptr);

    std::optional<platform::PrivateSessionBus> bus;
    platform::Command command;
    command.program = "/proc/self/exe";
    if (!command_line.empty()) command.arg0 = command_line.front();
    if (command_line.size() > 1) command.args.assign(command_line.begin() + 1, command_line.end());
    command.set_env(kLauncherMark, std::to_string(::getpid()));
    if (!platform::session_bus_reachable(platform::Environment::current())) {
        if (auto started = platform::start_private_session_bus()) {
            command.set_env("DBUS_SESSION_BUS_ADDRESS", started->address());
            bus.emplace(std::move(*started));
        } else {
            diagnostic("no session bus could be started: " + started.error());
        }
    }
    auto program = platform::spawn(std::move(command));
    if (!program) {
        diagnostic("the program could not be started: " + program.error());
        return 1;
    }
    const int code = relay_until_the_end(*program);
    bus.reset();
    return code;
}

}  // namespace corvane::shell
