#include "platform/launcher.h"

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <string_view>

#include "common/diagnostic.h"
#include "platform/ending_signals.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/session_bus.h"

namespace corvane::platform {

namespace {

// The launcher's process id, in the environment of the program it starts.
constexpr const char* kLauncherMark = "CORVANE_DESKTOP_LAUNCHER";

// Once the launcher is continued after a stop, the ending signals that one
// process sends within this time are one request: a closing terminal's
// shell sends its stopped job SIGHUP, SIGCONT, SIGTERM and SIGCONT together.
constexpr std::chrono::seconds kSentTogether{1};

// What the launcher waits for: the ending signals, the terminal's stops and
// its child's end.
sigset_t launcher_signals() {
    sigset_t set = ending_signal_set();
    for (const int number : {SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU}) sigaddset(&set, number);
    return set;
}

sigset_t mask_before_hold;

// Stops the program's process group as a terminal stops its job, then this
// process by the same signal; once this process runs again (continued, or
// its own stop discarded, as the kernel does in a group that no shell
// controls) so does the program. The program's group is in a session of its
// own, with no shell: the kernel would discard a SIGTSTP there, so it gets
// SIGSTOP.
void stop_with_the_program(pid_t program, int number) {
    ::kill(-program, SIGSTOP);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, number);
    ::raise(number);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    pthread_sigmask(SIG_BLOCK, &one, nullptr);
    ::kill(-program, SIGCONT);
}

// Waits for `program`'s end, passing the ending signals on and relaying the
// terminal's stops; gives how it ended.
Result<ExitStatus> relay_until_the_end(Child& program) {
    using Clock = std::chrono::steady_clock;
    const sigset_t waited = launcher_signals();
    // When the launcher last ran again after a stop, and the first process
    // (0: none yet) whose ending signal it passed on since.
    std::optional<Clock::time_point> continued;
    pid_t first_sender = 0;
    while (true) {
        const auto ended = program.try_wait();
        if (!ended) return fail(ended.error());
        if (ended->has_value()) return **ended;
        siginfo_t info{};
        const int number = ::sigwaitinfo(&waited, &info);
        switch (number) {
            case SIGTSTP:
            case SIGTTIN:
            case SIGTTOU:
                stop_with_the_program(program.pid(), number);
                continued = Clock::now();
                first_sender = 0;
                break;
            case SIGTERM:
            case SIGINT:
            case SIGHUP: {
                const pid_t sender = signal_sender(info);
                if (continued && sender != 0 && Clock::now() - *continued < kSentTogether) {
                    if (first_sender == sender) break;
                    if (first_sender == 0) first_sender = sender;
                }
                relay_ending_signal(program.pid(), number, sender);
                break;
            }
            default:  // SIGCHLD, or interrupted: look again
                break;
        }
    }
}

// Ends this process by `number`, as the program ended; it writes no core
// file of its own.
[[noreturn]] void end_by_signal(int number) {
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::signal(number, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, number);
    ::raise(number);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    std::_Exit(128 + number);
}

}  // namespace

std::optional<Launcher> take_launcher() {
    const char* mark = std::getenv(kLauncherMark);
    if (!mark) return std::nullopt;
    const std::string text(mark);
    ::unsetenv(kLauncherMark);
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (error != std::errc() || end != text.data() + text.size() || pid <= 0) return std::nullopt;
    Launcher launcher;
    launcher.ended = open_process_fd(pid);
    // A launcher that ended before its descriptor was taken is gone already.
    launcher.pid = ::getppid() == pid ? pid : 0;
    return launcher;
}

void hold_launcher_signals() {
    const sigset_t held = launcher_signals();
    pthread_sigmask(SIG_BLOCK, &held, &mask_before_hold);
}

void release_launcher_signals() { pthread_sigmask(SIG_SETMASK, &mask_before_hold, nullptr); }

int run_program_under_launcher(const std::string& program, const std::vector<std::string>& args) {
    std::optional<PrivateSessionBus> bus;
    Command command;
    command.program = program;
    command.args = args;
    command.set_env(kLauncherMark, std::to_string(::getpid()));
    if (!session_bus_reachable(Environment::current())) {
        if (auto started = start_private_session_bus()) {
            command.set_env("DBUS_SESSION_BUS_ADDRESS", started->address());
            bus.emplace(std::move(*started));
        } else {
            diagnose("no session bus could be started: " + started.error());
        }
    }
    auto child = spawn(std::move(command));
    if (!child) {
        diagnose("the program could not be started: " + child.error());
        return 1;
    }
    const auto ended = relay_until_the_end(*child);
    bus.reset();
    if (!ended) {
        diagnose("the program cannot be waited for: " + ended.error());
        return 1;
    }
    if (ended->signal) end_by_signal(*ended->signal);
    return ended->code;
}

}  // namespace corvane::platform
