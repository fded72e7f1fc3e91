// The real program in a temporary install folder, under the test program's
// display: it shows window main and ends cleanly, and without a display it
// says so at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "gtk_harness.h"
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
    // its own, and waits until its viewer listens.
    void start() {
        ::chmod(runtime_.path.c_str(), 0700);
        platform::Command command;
        command.program = install_.executable.string();
        command.set_env("XDG_RUNTIME_DIR", runtime_.path.string());
        command.set_env("FAKE_VIEWER_RECORD", record_.string());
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
    }

    TestInstall install_;
    TempDir runtime_;
    std::filesystem::path record_ = runtime_.path / "record.jsonl";
    std::optional<platform::Child> child_;
};

TEST_F(GtkProgram, ShowsWindowMainAndEndsCleanlyWhenItIsClosed) {
    start();
    const auto window = shown_window();
    ASSERT_TRUE(window) << "the program showed no window titled Corvane";
    EXPECT_EQ(window->width, 1320);
    EXPECT_EQ(window->height, 900);
    ASSERT_TRUE(ask_to_close(window->id));
    expect_clean_end();
}

TEST_F(GtkProgram, EndsCleanlyWhenAskedToTerminate) {
    start();
    ASSERT_TRUE(shown_window());
    ASSERT_EQ(::kill(child_->pid(), SIGTERM), 0);
    expect_clean_end();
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
