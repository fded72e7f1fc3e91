// The real binary in a temporary install, under Xvfb, with the stand-in
// viewer: a second start with a linked-session link hands it to the running
// instance, which opens the viewer with that session, and ends with 0; the
// viewer's page stores the appearance through the shell.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>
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

// Runs a command on a private X display of its own.
constexpr const char* kWithDisplay = CORVANE_SOURCE_DIR "/tests/support/with-display";

// The viewer page asks the shell to store the dark appearance and reports
// the answer by loading /done?<answer>.
constexpr const char* kViewerPage = R"(<!doctype html>
<title>viewer</title>
<script>
(async () => {
  let answer;
  try {
    answer = { ok: await window.__CORVANE_SHELL__.core.invoke("desktop_theme_preference",
                                                              { preference: "dark" }) };
  } catch (error) {
    answer = { error: String(error) };
  }
  await fetch("/done?" + encodeURIComponent(JSON.stringify(answer)));
})();
</script>
)";

class SecondInstanceE2E : public testing::Test {
protected:
    void SetUp() override {
        for (const char* folder : {"home", "config", "data", "cache", "run"}) {
            fs::create_directories(user_.path / folder);
        }
        fs::permissions(user_.path / "run", fs::perms::owner_all);
        std::ofstream(page_) << kViewerPage;

        platform::Command command;
        command.program = kWithDisplay;
        command.args = {"dbus-run-session", "--", install_.executable.string()};
        for (const auto& [name, value] : environment()) command.set_env(name, *value);
        command.set_env("FAKE_VIEWER_RECORD", record_.string());
        command.set_env("FAKE_VIEWER_PAGE", page_.string());
        for (const char* name : {"CORVANE_BIN", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}) {
            command.remove_env(name);
        }
        command.in = platform::Stdio::null();
        command.out = platform::Stdio::null();
        command.err = platform::Stdio::null();
        const test::ViewerPortTurn turn;
        auto started = platform::spawn(std::move(command));
        ASSERT_TRUE(started) << started.error();
        first_.emplace(std::move(*started));

        ASSERT_TRUE(wait_for([&] { return !test::read_viewer_events(record_, "listening").empty(); }));
        token_ = test::read_viewer_events(record_, "listening").at(0).at("token").get<std::string>();
        // Window `main` has gone from the splash page to the viewer.
        ASSERT_TRUE(wait_for([&] { return requested("/?token=" + token_); }));
    }

    void TearDown() override {
        if (first_) end_process_group(*first_);
        for (const auto& start : test::read_viewer_events(record_, "start")) {
            const pid_t pid = start.value("pid", 0);
            if (pid > 0) ::kill(pid, SIGKILL);
        }
    }

    // The user's folders, as both instances see them.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment() const {
        return {
            {"HOME", (user_.path / "home").string()},
            {"XDG_CONFIG_HOME", (user_.path / "config").string()},
            {"XDG_DATA_HOME", (user_.path / "data").string()},
            {"XDG_CACHE_HOME", (user_.path / "cache").string()},
            {"XDG_RUNTIME_DIR", (user_.path / "run").string()},
        };
    }

    bool requested(const std::string& path) const {
        for (const auto& request : test::read_viewer_events(record_, "request")) {
            if (request.value("path", "") == path) return true;
        }
        return false;
    }

    TestInstall install_;
    TempDir user_;
    fs::path record_ = user_.path / "record.jsonl";
    fs::path page_ = user_.path / "viewer.html";
    std::optional<platform::Child> first_;
    std::string token_;
};

TEST_F(SecondInstanceE2E, ALinkOfASecondStartOpensItsSessionInTheFirst) {
    auto env = environment();
    env.emplace_back("FAKE_VIEWER_RECORD", record_.string());
    for (const char* name : {"CORVANE_BIN", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}) {
        env.emplace_back(name, std::nullopt);
    }
    const RunResult second =
        run_program(kWithDisplay,
                    {install_.executable.string(), "corvane://open?session=linked-1"}, env,
                    std::nullopt, kHangGuard);
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_FALSE(second.timed_out);

    // The first instance navigates window `main` to the viewer with the token
    // kept and the session last.
    EXPECT_TRUE(wait_for([&] { return requested("/?token=" + token_ + "&session=linked-1"); }));
    // The second start ran no viewer of its own: every viewer start (a
    // restart included, when a parallel test took the port first) is the
    // first instance's.
    std::set<std::string> shells;
    for (const auto& start : test::read_viewer_events(record_, "start")) {
        shells.insert(start.at("env").value("CORVANE_DESKTOP_PID", ""));
    }
    EXPECT_EQ(shells.size(), 1u);
}

TEST_F(SecondInstanceE2E, AStartWithoutADisplayStillHandsItsLinkOver) {
    auto env = environment();
    for (const char* name : {"CORVANE_BIN", "DISPLAY", "WAYLAND_DISPLAY",
                             "DBUS_SESSION_BUS_ADDRESS"}) {
        env.emplace_back(name, std::nullopt);
    }
    const RunResult second =
        run_program(install_.executable.string(), {"corvane://open?session=linked-2"}, env,
                    std::nullopt, kHangGuard);
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_TRUE(wait_for([&] { return requested("/?token=" + token_ + "&session=linked-2"); }));
}

TEST_F(SecondInstanceE2E, TheViewerPageStoresTheAppearance) {
    const std::string answer = "/done?" + std::string("%7B%22ok%22%3Anull%7D");
    EXPECT_TRUE(wait_for([&] { return requested(answer); }));
    std::ifstream in(user_.path / "config" / "app.corvane.desktop" / "appearance",
                     std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "dark");
}

}  // namespace
}  // namespace corvane::test
