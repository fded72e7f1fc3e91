// The real program in a temporary install folder, under the test program's
// display, with the stand-in viewer as its runtime: it shows window main,
// quits with the viewer when it is closed (asking the page when work runs,
// killing a runtime that does not stop, leaving one that keeps work), ends
// cleanly, and without a display it says so at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "gtk_harness.h"
#include "loopback_server.h"
#include "platform/process.h"
#include "support/install_fixture.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/viewer_port_turn.h"
#include "support/viewer_record.h"
#include "x_windows.h"

namespace corvane::test {
namespace {

// "pid command" lines of the living processes of process group `group`
// (one that has ended and waits to be reaped is not counted).
std::string living_members(pid_t group) {
    std::string out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
        if (pid <= 0 || ::getpgid(pid) != group) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        const auto close = text.rfind(')');
        if (close == std::string::npos || text.substr(close + 2, 1) == "Z") continue;
        std::ifstream cmdline(entry.path() / "cmdline");
        std::string command;
        std::getline(cmdline, command, '\0');
        out += std::to_string(pid) + " " + command + "\n";
    }
    return out;
}

class GtkProgram : public ::testing::Test {
protected:
    // Starts the program in a session of its own, with a runtime folder of
    // its own and the stand-in viewer's switches in `env`, and waits until its
    // viewer listens.
    void start(const std::vector<std::pair<std::string, std::string>>& env = {}) {
        ::chmod(runtime_.path.c_str(), 0700);
        platform::Command command;
        command.program = install_.executable.string();
        command.set_env("XDG_RUNTIME_DIR", runtime_.path.string());
        command.set_env("FAKE_VIEWER_RECORD", record_.string());
        for (const auto& [name, value] : env) command.set_env(name, value);
        command.in = platform::Stdio::null();
        const ViewerPortTurn turn;
        auto child = platform::spawn(std::move(command));
        ASSERT_TRUE(child) << child.error();
        child_.emplace(std::move(*child));
        ASSERT_TRUE(eventually([&] { return !read_viewer_events(record_, "listening").empty(); }));
    }

    std::optional<ShownWindow> shown_window() {
        std::optional<ShownWindow> window;
        eventually([&] {
            window = window_of_process(child_->pid(), "Corvane");
            return window.has_value();
        });
        return window;
    }

    // Waits until window main has asked the viewer for its page; gives the
    // viewer child's process id.
    pid_t viewer_page_loaded() {
        const bool loaded = eventually([&] {
            const auto listening = read_viewer_events(record_, "listening");
            if (listening.empty()) return false;
            const std::string page = "/?token=" + listening[0].at("token").get<std::string>();
            for (const auto& request : read_viewer_events(record_, "request")) {
                if (request.at("path") == page) return true;
            }
            return false;
        });
        if (!loaded) return 0;
        const auto serving = serving_viewer_start(record_);
        if (!serving) return 0;
        viewer_pid_ = serving->at("pid").get<pid_t>();
        return viewer_pid_;
    }

    // The quit API requests the viewer saw: "METHOD path" and the body, if any.
    std::vector<std::string> quit_requests() {
        std::vector<std::string> seen;
        for (const auto& request : read_viewer_events(record_, "request")) {
            const std::string path = request.at("path");
            if (!path.starts_with("/api/desktop-quit/")) continue;
            std::string line = request.at("method").get<std::string>() + " " + path;
            if (const std::string body = request.value("body", ""); !body.empty()) line += " " + body;
            seen.push_back(std::move(line));
        }
        return seen;
    }

    // Waits for the program's end; afterwards no process of its group may
    // live on (the web engine's helpers are in it).
    void expect_clean_end() {
        const auto status = child_->wait_for(std::chrono::seconds(60));
        ASSERT_TRUE(status && *status) << "the program did not end";
        EXPECT_TRUE((*status)->success()) << "exit code " << (*status)->code;
        EXPECT_EQ(living_members(child_->pid()), "") << "processes of the program outlived it";
    }

    void TearDown() override {
        if (child_ && child_->try_wait().value_or(std::nullopt) == std::nullopt) {
            (void)child_->kill();
            (void)child_->wait();
        }
        if (viewer_pid_ > 0 && process_alive(viewer_pid_)) ::kill(viewer_pid_, SIGKILL);
    }

    TestInstall install_;
    TempDir runtime_;
    TempDir files_;
    std::filesystem::path record_ = files_.path / "record.jsonl";
    std::optional<platform::Child> child_;
    pid_t viewer_pid_ = 0;
};

TEST_F(GtkProgram, ShowsWindowMainAndEndsCleanlyWhenItIsClosed) {
    start();
    const auto window = shown_window();
    ASSERT_TRUE(window) << "the program showed no window titled Corvane";
    EXPECT_EQ(window->width, 1320);
    EXPECT_EQ(window->height, 900);
    const pid_t viewer = viewer_page_loaded();
    ASSERT_GT(viewer, 0);
    ASSERT_TRUE(ask_to_close(window->id));
    expect_clean_end();
    EXPECT_FALSE(process_alive(viewer));
    EXPECT_EQ(quit_requests(), (std::vector<std::string>{
                                   "GET /api/desktop-quit/status",
                                   R"(POST /api/desktop-quit/prepare {"work_ids":[]})"}));
}

TEST_F(GtkProgram, EndsCleanlyWhenAskedToTerminate) {
    start();
    ASSERT_TRUE(shown_window());
    const pid_t viewer = viewer_page_loaded();
    ASSERT_GT(viewer, 0);
    ASSERT_EQ(::kill(child_->pid(), SIGTERM), 0);
    expect_clean_end();
    EXPECT_FALSE(process_alive(viewer));
}

// The viewer page and the quit calls reach the viewer directly whatever proxy
// the environment names.
TEST_F(GtkProgram, QuitsWithAnIdleViewerWhateverProxyTheEnvironmentNames) {
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
    start({{"http_proxy", nowhere}, {"HTTP_PROXY", nowhere}, {"all_proxy", nowhere}});
    const auto window = shown_window();
    ASSERT_TRUE(window);
    ASSERT_GT(viewer_page_loaded(), 0) << "window main never asked the viewer for its page";
    ASSERT_TRUE(ask_to_close(window->id));
    expect_clean_end();
    EXPECT_FALSE(process_alive(viewer_pid_));
    EXPECT_EQ(quit_requests(), (std::vector<std::string>{
                                   "GET /api/desktop-quit/status",
                                   R"(POST /api/desktop-quit/prepare {"work_ids":[]})"}));
}

// The viewer page reviews the running work and decides to quit.
TEST_F(GtkProgram, WithRunningWorkThePageIsAskedAndItsQuitEndsBoth) {
    const auto page = files_.path / "page.html";
    std::ofstream(page) << R"(<!doctype html><p>viewer</p><script>
window.__corvaneRequestQuit = async function () {
  const invoke = window.__CORVANE_SHELL__.core.invoke;
  const status = await invoke("desktop_quit_status");
  await invoke("desktop_quit_decision", { decision: "quit", workIds: status.work });
};
fetch("/page-ready");
</script>)";
    start({{"FAKE_VIEWER_WORK", R"(["job-1","job-2"])"}, {"FAKE_VIEWER_PAGE", page.string()}});
    const auto window = shown_window();
    ASSERT_TRUE(window);
    const pid_t viewer = viewer_page_loaded();
    ASSERT_GT(viewer, 0);
    // A close while the splash page is still the window's document reviews
    // that page, which keeps the program running; close once the viewer page
    // has defined its quit function.
    ASSERT_TRUE(eventually([&] {
        for (const auto& request : read_viewer_events(record_, "request")) {
            if (request.at("path") == "/page-ready") return true;
        }
        return false;
    }));
    ASSERT_TRUE(ask_to_close(window->id));
    expect_clean_end();
    EXPECT_FALSE(process_alive(viewer));
    EXPECT_EQ(quit_requests(),
              (std::vector<std::string>{
                  "GET /api/desktop-quit/status", "GET /api/desktop-quit/status",
                  R"(POST /api/desktop-quit/prepare {"work_ids":["job-1","job-2"]})"}));
}

TEST_F(GtkProgram, ARuntimeThatIgnoresTheEndOfItsInputIsKilled) {
    start({{"FAKE_VIEWER_IGNORE_STDIN_END", "1"}});
    const auto window = shown_window();
    ASSERT_TRUE(window);
    const pid_t viewer = viewer_page_loaded();
    ASSERT_GT(viewer, 0);
    ASSERT_TRUE(ask_to_close(window->id));
    expect_clean_end();
    EXPECT_FALSE(process_alive(viewer));
    EXPECT_TRUE(read_viewer_events(record_, "exit").empty());  // it never ended by itself
    EXPECT_EQ(read_viewer_events(record_, "stdin_end").size(), 1u);
}

TEST_F(GtkProgram, ARuntimeThatKeepsWorkIsLeftRunning) {
    start({{"FAKE_VIEWER_KEEPS_WORK", "2"}, {"FAKE_VIEWER_KEEP_WORK_MS", "600000"}});
    const auto window = shown_window();
    ASSERT_TRUE(window);
    const pid_t viewer = viewer_page_loaded();
    ASSERT_GT(viewer, 0);
    ASSERT_TRUE(ask_to_close(window->id));
    expect_clean_end();
    EXPECT_TRUE(process_alive(viewer));
    EXPECT_EQ(read_viewer_events(record_, "stdin_end").size(), 1u);
}

TEST(GtkProgramWithoutDisplay, EndsAtOnceWithAClearMessage) {
    TestInstall install;
    const auto result = run_program(install.executable.string(), {},
                                    {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "[corvane-desktop] no display is available for the window\n");
}

}  // namespace
}  // namespace corvane::test
