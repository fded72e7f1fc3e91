// The real binary in a temporary install, under Xvfb on a private session bus
// where the stand-in notification server runs, with the stand-in viewer: a
// server that never answers does not keep the window from the viewer, and a
// click on one of the program's own notifications opens its place in window
// `main`.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <functional>
#include <sstream>
#include <thread>

#include "common/json.h"
#include "platform/process.h"
#include "support/install_fixture.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/viewer_port_turn.h"
#include "support/viewer_record.h"
#include "support/wait_for.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;
constexpr const char* kWithDisplay = CORVANE_SOURCE_DIR "/tests/support/with-display";
// Starts the stand-in server ($1 with the flag $3, recording to $2), waits
// until it owns its name, then becomes the program ($4).
constexpr const char* kStartServerFirst = R"(
"$1" --record "$2" $3 > "$2.out" &
until grep -q ready "$2.out" 2>/dev/null; do sleep 0.05; done
exec "$4")";

constexpr const char* kFailure =
    "[corvane-desktop] a notification could not be posted: no-notifier";

std::string notify_line(const Json& request) {
    return "CORVANE_DESKTOP_NOTIFY " + request.dump() + "\n";
}

class NotificationsE2E : public testing::Test {
protected:
    void TearDown() override {
        if (session_) end_process_group(*session_);
        for (const auto& start : read_viewer_events(record_, "start")) {
            const pid_t pid = start.value("pid", 0);
            if (pid > 0) ::kill(pid, SIGKILL);
        }
    }

    // Starts the program with the stand-in server (given `flag`) and the
    // stand-in viewer (given `viewer_env`); its standard error goes to a file.
    void start(const std::string& flag,
               const std::vector<std::pair<std::string, std::string>>& viewer_env) {
        for (const char* folder : {"home", "config", "data", "cache", "run"}) {
            fs::create_directories(user_.path / folder);
        }
        fs::permissions(user_.path / "run", fs::perms::owner_all);
        platform::Command command;
        command.program = kWithDisplay;
        command.args = {"dbus-run-session",
                        "--",
                        "sh",
                        "-c",
                        kStartServerFirst,
                        "sh",
                        CORVANE_FAKE_NOTIFY_PATH,
                        notifications_.string(),
                        flag,
                        install_.executable.string()};
        command.set_env("HOME", (user_.path / "home").string());
        command.set_env("XDG_CONFIG_HOME", (user_.path / "config").string());
        command.set_env("XDG_DATA_HOME", (user_.path / "data").string());
        command.set_env("XDG_CACHE_HOME", (user_.path / "cache").string());
        command.set_env("XDG_RUNTIME_DIR", (user_.path / "run").string());
        command.set_env("NO_AT_BRIDGE", "1");
        command.set_env("FAKE_VIEWER_RECORD", record_.string());
        for (const auto& [name, value] : viewer_env) command.set_env(name, value);
        for (const char* name : {"CORVANE_BIN", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}) {
            command.remove_env(name);
        }
        const platform::UniqueFd err(
            ::open(stderr_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        command.in = platform::Stdio::null();
        command.out = platform::Stdio::null();
        command.err = platform::Stdio::file(err.get());
        // One program at a time chooses the viewer's port.
        const ViewerPortTurn turn;
        auto started = platform::spawn(std::move(command));
        ASSERT_TRUE(started) << started.error();
        session_.emplace(std::move(*started));
        ASSERT_TRUE(wait_for([&] { return !read_viewer_events(record_, "listening").empty(); }));
        token_ = read_viewer_events(record_, "listening").at(0).at("token").get<std::string>();
    }

    // Starts the program on a viewer page that says when it shows, and waits for it.
    void start_on_a_shown_page(const std::string& flag) {
        const fs::path page = user_.path / "page.html";
        std::ofstream(page) << "<!doctype html><p>viewer</p><script>fetch('/page-ready')</script>";
        start(flag, {{"FAKE_VIEWER_PAGE", page.string()}});
        ASSERT_TRUE(wait_for([&] {
            return requested([](const std::string& path) { return path == "/page-ready"; });
        }));
    }

    [[nodiscard]] bool requested(const std::function<bool(const std::string&)>& path) const {
        for (const auto& request : read_viewer_events(record_, "request")) {
            if (path(request.value("path", ""))) return true;
        }
        return false;
    }

    // The window's process, as the viewer saw it start.
    [[nodiscard]] pid_t window_pid() const {
        return std::stoi(read_viewer_events(record_, "start")
                             .at(0)
                             .at("env")
                             .value("CORVANE_DESKTOP_PID", "0"));
    }

    // The window's every thread held (stopped) until the guard goes.
    struct HeldWindow {
        pid_t pid = 0;
        HeldWindow() = default;
        HeldWindow(const HeldWindow&) = delete;
        HeldWindow& operator=(const HeldWindow&) = delete;
        ~HeldWindow() {
            if (pid > 0) ::kill(pid, SIGCONT);
        }
    };
    [[nodiscard]] std::unique_ptr<HeldWindow> hold_window() const {
        auto held = std::make_unique<HeldWindow>();
        held->pid = window_pid();
        if (held->pid <= 0 || ::kill(held->pid, SIGSTOP) != 0) return nullptr;
        return held;
    }

    // Starts with no bus or display of their own: only the window could post.
    [[nodiscard]] std::vector<std::pair<std::string, std::optional<std::string>>> lone_start_env()
        const {
        return {{"XDG_RUNTIME_DIR", (user_.path / "run").string()},
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
                {"DISPLAY", std::nullopt},
                {"WAYLAND_DISPLAY", std::nullopt}};
    }

    // The summaries of the toasts the stand-in server was given, in order.
    [[nodiscard]] std::vector<std::string> shown() const {
        std::vector<std::string> summaries;
        std::ifstream in(notifications_);
        for (std::string line; std::getline(in, line);) {
            const auto call = json::parse(line);
            if (call && call->contains("summary")) {
                summaries.push_back(call->at("summary").get<std::string>());
            }
        }
        return summaries;
    }

    [[nodiscard]] std::size_t failures() const {
        std::ifstream in(stderr_);
        std::size_t count = 0;
        for (std::string line; std::getline(in, line);) count += line == kFailure ? 1 : 0;
        return count;
    }

    TestInstall install_;
    TempDir user_;
    fs::path record_ = user_.path / "record.jsonl";
    fs::path notifications_ = user_.path / "notifications.jsonl";
    fs::path stderr_ = user_.path / "stderr.txt";
    std::optional<platform::Child> session_;
    std::string token_;
};

TEST_F(NotificationsE2E, ASilentServerDoesNotKeepTheWindowFromTheViewer) {
    // Sixteen notify lines come before the ready line; each toast waits on
    // the server until its call times out.
    std::string lines;
    for (int i = 0; i < 16; ++i) lines += notify_line({{"title", "n" + std::to_string(i)}});
    start("--silent", {{"FAKE_VIEWER_STDOUT", lines}});

    ASSERT_TRUE(wait_for([&] {
        return requested([&](const std::string& path) { return path == "/?token=" + token_; });
    }));
    // Window `main` reached the viewer while most toasts still wait.
    EXPECT_LT(failures(), 16u);
    // Each failure is reported once its call has timed out.
    EXPECT_TRUE(wait_for([&] { return failures() >= 1; }));
}

TEST_F(NotificationsE2E, AClickOnItsNotificationOpensThePlaceInMain) {
    start("--click", {{"FAKE_VIEWER_NOTIFY",
                       Json::array({{{"title", "Done"}, {"place", "/?pane=x"}}}).dump()}});
    // Window `main` goes to the place, whether it was still on the splash
    // page (the place waits for the viewer) or already on the viewer's page.
    EXPECT_TRUE(wait_for([&] {
        return requested([](const std::string& path) {
            return path.starts_with("/?") && path.find("pane=x") != std::string::npos;
        });
    }));
    std::ifstream in(stderr_);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().find("could not be posted"), std::string::npos) << text.str();
}

// A `--notify` start while the window runs hands its request over: the
// running program posts it as its own, so a click opens the place in main.
TEST_F(NotificationsE2E, ANotifyStartHandsItsRequestToTheRunningWindow) {
    // Once the viewer page shows, a place goes to it at once.
    start_on_a_shown_page("--click");
    const Json request = {{"title", "Handed"}, {"place", "/?pane=handed"}};
    // No bus of its own: only the running program can post it.
    const RunResult result =
        run_program(install_.executable.string(), {"--notify"},
                    {{"XDG_RUNTIME_DIR", (user_.path / "run").string()},
                     {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
                     {"DISPLAY", std::nullopt}},
                    request.dump());
    EXPECT_EQ(result.out, "posted\n") << result.err;
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(wait_for([&] {
        return requested([](const std::string& path) {
            return path.starts_with("/?") && path.find("pane=handed") != std::string::npos;
        });
    }));
}

// A window whose every thread is held (stopped here) past the `--notify`
// start's wait: the start reports its failure, and when the window goes on
// it never shows that toast; a link handed over meanwhile is still taken.
TEST_F(NotificationsE2E, ANotifyStartToAHeldWindowFailsAndItsToastNeverAppears) {
    start_on_a_shown_page("");
    const auto held_window = hold_window();
    ASSERT_TRUE(held_window);
    const pid_t window = held_window->pid;

    const auto env = lone_start_env();
    RunResult linked;
    std::thread link([&] {
        linked = run_program(install_.executable.string(), {"corvane://open?session=held"}, env,
                             std::nullopt, kHangGuard);
    });
    const RunResult held = run_program(install_.executable.string(), {"--notify"}, env,
                                       Json({{"title", "Held"}}).dump(), kHangGuard);
    link.join();
    EXPECT_EQ(held.out, "failed the running window did not answer\n") << held.err;
    EXPECT_EQ(held.exit_code, 3);
    EXPECT_EQ(linked.exit_code, 0) << linked.err;

    ASSERT_EQ(::kill(window, SIGCONT), 0);
    EXPECT_TRUE(wait_for([&] {
        return requested([&](const std::string& path) {
            return path == "/?token=" + token_ + "&session=held";
        });
    }));
    // A toast posted now comes after any the window took before it.
    const RunResult after = run_program(install_.executable.string(), {"--notify"}, env,
                                        Json({{"title", "After"}}).dump(), kHangGuard);
    EXPECT_EQ(after.out, "posted\n") << after.err;
    EXPECT_EQ(shown(), std::vector<std::string>{"After"});
}

// A held window takes no connection once its listener's queue is full; the
// `--notify` starts beyond it give up within their own wait all the same,
// like those in the queue, and none of their toasts appears when the window
// goes on.
TEST_F(NotificationsE2E, NotifyStartsBeyondAHeldWindowsQueueFailWithinTheirWait) {
    start_on_a_shown_page("");
    const auto held_window = hold_window();
    ASSERT_TRUE(held_window);
    const pid_t window = held_window->pid;

    const auto env = lone_start_env();
    // More than the listener's queue takes; all at once, each in its own wait.
    constexpr int kStarts = 25;
    std::vector<RunResult> results(kStarts);
    {
        std::vector<std::jthread> starts;
        for (int i = 0; i < kStarts; ++i) {
            starts.emplace_back([&, i] {
                results[i] = run_program(install_.executable.string(), {"--notify"}, env,
                                         Json({{"title", "Held " + std::to_string(i)}}).dump(),
                                         kHangGuard);
            });
        }
    }
    // They ended by themselves while the window was still held.
    std::ifstream status("/proc/" + std::to_string(window) + "/status");
    std::string state;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("State:")) state = line;
    }
    EXPECT_NE(state.find("T (stopped)"), std::string::npos) << state;
    for (int i = 0; i < kStarts; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(results[i].timed_out);
        EXPECT_EQ(results[i].out, "failed the running window did not answer\n") << results[i].err;
        EXPECT_EQ(results[i].exit_code, 3);
    }

    ASSERT_EQ(::kill(window, SIGCONT), 0);
    // A toast posted now comes after any the window took before it.
    const RunResult after = run_program(install_.executable.string(), {"--notify"}, env,
                                        Json({{"title", "After"}}).dump(), kHangGuard);
    EXPECT_EQ(after.out, "posted\n") << after.err;
    EXPECT_EQ(shown(), std::vector<std::string>{"After"});
}

}  // namespace
}  // namespace corvane::test
