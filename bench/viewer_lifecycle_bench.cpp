// Two latencies of the viewer's lifecycle, each beside a baseline measured in
// the same process, in alternating rounds so that load from elsewhere on the
// machine affects both alike:
//
//   ready -> navigated   from the moment the runtime's ready line enters its
//                        output pipe until window `main` is asked to load the
//                        viewer address (goal: median <= 5 ms). Baseline: the
//                        same line through the same kind of pipe, read by a
//                        thread that hands it to the main thread. Both sides
//                        are timed in the same state: a first line has gone
//                        through the pipe and been read, and the reader waits
//                        in its next read.
//   crash -> restarted   from SIGKILL of a running viewer child (the viewer
//                        already open) until the next child is being spawned
//                        (goal: median <= 100 ms). Baseline: SIGKILL, a
//                        blocking wait for the child's end, then the spawn.
//
// The app is the windowed app on the headless backend; the runtime child is
// /bin/cat, so the bench writes the ready line into its input and cat hands
// it to the shell's output reader. The restart history's clock moves a
// minute per reading so the restart limit never stops the rounds.
//
// Usage: bench_viewer_lifecycle [rounds]
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/pipe_io.h"
#include "platform/process.h"
#include "app/state.h"
#include "shell/run_events.h"
#include "shell/windowed_start.h"
#include "support/headless_backend.h"

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr std::string_view kReadyLine =
    "Corvane is running at http://127.0.0.1:7824/?token=0123456789abcdef\n";

// Notes the moment window `main` is asked to load an http page.
class TimingBackend : public test::HeadlessBackend {
public:
    Status navigate(std::string_view webview, const url::Url& target) override {
        if (target.scheme == "http") {
            std::lock_guard lock(mutex_);
            navigated_ = Clock::now();
            changed_.notify_all();
        }
        return HeadlessBackend::navigate(webview, target);
    }
    Clock::time_point wait_navigated() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return navigated_.has_value(); });
        return *navigated_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Clock::time_point> navigated_;
};

// Spawns /bin/cat for every viewer start and notes when each spawn began.
struct Spawns {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Clock::time_point> at;

    Clock::time_point wait_for_count(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return at.size() >= count; });
        return at[count - 1];
    }
};

platform::Command cat_command() {
    platform::Command command;
    command.program = "/bin/cat";
    command.in = platform::Stdio::pipe();
    command.out = platform::Stdio::pipe();
    command.err = platform::Stdio::pipe();
    return command;
}

struct ShellRun {
    std::shared_ptr<TimingBackend> backend = std::make_shared<TimingBackend>();
    std::shared_ptr<Spawns> spawns = std::make_shared<Spawns>();
    std::optional<fw::App> app;
    std::optional<test::HeadlessRun> run;

    std::filesystem::path runtime_dir;

    ShellRun() {
        // A single-instance socket of its own, so that two apps of this
        // process never meet (the second would hand over and end it).
        char folder[] = "/tmp/corvane-bench-XXXXXX";
        if (::mkdtemp(folder) == nullptr) std::exit(1);
        runtime_dir = folder;
        ::setenv("XDG_RUNTIME_DIR", folder, 1);
        viewer::ViewerSystem system = viewer::real_viewer_system();
        system.environment = [] {
            auto env = platform::Environment::current();
            env.set("CORVANE_BIN", "/bin/cat");
            return env;
        };
        system.spawn = [spawns = spawns](platform::Command) {
            {
                std::lock_guard lock(spawns->mutex);
                spawns->at.push_back(Clock::now());
            }
            spawns->changed.notify_all();
            return platform::spawn(cat_command());
        };
        auto minutes = std::make_shared<std::atomic<int>>(0);
        system.steady_now = [minutes] {
            return Clock::time_point() + std::chrono::minutes(++*minutes);
        };
        system.post_toast = [](const app::NotificationRequest&) -> Status { return {}; };
        shell::SetupServices services{.open_link = [](std::string) {},
                                      .probe_port = [] { return std::uint16_t{7824}; },
                                      .viewer = std::move(system),
                                      .notifications = nullptr};
        auto built = shell::build_windowed_app({"corvane-desktop"}, backend, std::move(services));
        if (!built) {
            std::fprintf(stderr, "%s\n", built.error().c_str());
            std::exit(1);
        }
        app.emplace(*built);
        run.emplace(*app, backend, shell::handle_run_event);
    }

    // The running child's input and process id.
    std::pair<int, pid_t> child() {
        auto slot = app->state<app::ServerProcess>()->child.lock();
        return {(*slot)->stdin_pipe.get(), (*slot)->process.pid()};
    }

    ~ShellRun() {
        std::optional<app::ViewerChild> child;
        {
            auto slot = app->state<app::ServerProcess>()->child.lock();
            child = std::move(*slot);
            slot->reset();
        }
        if (child) {
            child->stdin_pipe.reset();
            (void)child->process.wait();
        }
        // Let the last output reader finish its restart call.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        run.reset();
        std::error_code ignored;
        std::filesystem::remove_all(runtime_dir, ignored);
    }
};

// Writes a line that is not the ready line into cat's input and waits until
// the reader on the other side of cat has taken it from the pipe and is back
// waiting in its read (the pipe empty, then a moment).
void warm_up(int input, pid_t cat) {
    (void)platform::write_within(input, "warm-up\n", std::chrono::seconds(1));
    const std::string output = "/proc/" + std::to_string(cat) + "/fd/1";
    const int pipe = ::open(output.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (pipe < 0) std::exit(1);
    int pending = 1;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        // Until cat has written the line and the reader has taken it.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (::ioctl(pipe, FIONREAD, &pending) == 0 && pending == 0) break;
    }
    ::close(pipe);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

double ready_to_navigated_shell() {
    ShellRun shell;
    const auto [input, pid] = shell.child();
    warm_up(input, pid);
    const auto start = Clock::now();
    (void)platform::write_within(input, kReadyLine, std::chrono::seconds(1));
    return Ms(shell.backend->wait_navigated() - start).count();
}

// The same line through cat, read by a thread of its own and handed to the
// main thread, after the same first line as in the shell's case.
double ready_to_navigated_baseline(const fw::App& app) {
    auto child = platform::spawn(cat_command());
    platform::UniqueFd input = child->take_stdin();
    platform::UniqueFd output = child->take_stdout();
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Clock::time_point> arrived;
    std::thread reader([&] {
        std::array<char, 8192> buffer{};
        std::size_t lines = 0;
        while (lines < 2) {
            const auto got = platform::read_some(output.get(), buffer);
            if (!got || *got == 0) return;
            for (std::size_t i = 0; i < *got; ++i) {
                if (buffer[i] != '\n') continue;
                ++lines;
                app.run_on_main_thread([&] {
                    std::lock_guard lock(mutex);
                    arrived.push_back(Clock::now());
                    changed.notify_all();
                });
            }
        }
    });
    const auto wait_for = [&](std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return arrived.size() >= count; });
        return arrived[count - 1];
    };
    warm_up(input.get(), child->pid());
    (void)wait_for(1);
    const auto start = Clock::now();
    (void)platform::write_within(input.get(), kReadyLine, std::chrono::seconds(1));
    const auto end = wait_for(2);
    reader.join();
    input.reset();
    (void)child->wait();
    return Ms(end - start).count();
}

double crash_to_restart_shell(ShellRun& shell, std::size_t& spawned) {
    const auto [input, pid] = shell.child();
    const auto start = Clock::now();
    ::kill(pid, SIGKILL);
    const auto at = shell.spawns->wait_for_count(++spawned);
    return Ms(at - start).count();
}

double crash_to_restart_baseline() {
    auto child = platform::spawn(cat_command());
    const auto start = Clock::now();
    (void)child->kill();
    (void)child->wait();
    const auto end = Clock::now();
    auto next = platform::spawn(cat_command());
    (void)next->kill();
    (void)next->wait();
    return Ms(end - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1,
                           static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

void report(const char* name, const std::vector<double>& ours, const std::vector<double>& base,
            double goal_ms) {
    const double m = median(ours);
    const double b = median(base);
    std::printf(
        "%-22s shell median %8.3f ms  p90 %8.3f ms | baseline median %8.3f ms  p90 %8.3f ms"
        " | ratio %6.2f | goal <= %g ms: %s\n",
        name, m, percentile(ours, 0.9), b, percentile(base, 0.9), m / b, goal_ms,
        m <= goal_ms ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 30;

    // Ready line -> navigation: a fresh app per round (the ready line is taken once per run).
    std::vector<double> ready_shell, ready_base;
    {
        ShellRun host;  // its loop serves the baseline's main-thread hand-off
        for (int i = 0; i < rounds; ++i) {
            if (i % 2 == 0) {
                ready_shell.push_back(ready_to_navigated_shell());
                ready_base.push_back(ready_to_navigated_baseline(*host.app));
            } else {
                ready_base.push_back(ready_to_navigated_baseline(*host.app));
                ready_shell.push_back(ready_to_navigated_shell());
            }
        }
    }

    // Crash -> next child: one app, the viewer open, one crash per round.
    std::vector<double> crash_shell, crash_base;
    {
        ShellRun shell;
        std::size_t spawned = 1;
        (void)platform::write_within(shell.child().first, kReadyLine, std::chrono::seconds(1));
        shell.backend->wait_navigated();
        for (int i = 0; i < rounds; ++i) {
            if (i % 2 == 0) {
                crash_shell.push_back(crash_to_restart_shell(shell, spawned));
                crash_base.push_back(crash_to_restart_baseline());
            } else {
                crash_base.push_back(crash_to_restart_baseline());
                crash_shell.push_back(crash_to_restart_shell(shell, spawned));
            }
            // The new child is in place before the next crash.
            while (true) {
                auto slot = shell.app->state<app::ServerProcess>()->child.lock();
                if (slot->has_value()) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }

    std::printf("%d rounds each, shell and baseline alternating which goes first\n", rounds);
    report("ready -> navigated", ready_shell, ready_base, 5);
    report("crash -> restarted", crash_shell, crash_base, 100);
    return 0;
}
