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
#include <string>

#include "gtk_harness.h"
#include "loopback_server.h"
#include "program_fixture.h"
#include "support/run_process.h"
#include "support/signal_state.h"
#include "platform/net.h"
#include "support/viewer_port_turn.h"
#include "support/viewer_record.h"
#include "viewer/quit.h"

namespace corvane::test {
namespace {

TEST_F(GtkProgram, ShowsWindowMainAndEndsCleanlyWhenItIsClosed) {
    start();
    const auto window = shown_window();
    ASSERT_TRUE(window) << "the program showed no window titled Corvane";
    EXPECT_EQ(window->width, 1320);
    EXPECT_EQ(window->height, 900);
    EXPECT_EQ(std::pair(window->min_width, window->min_height), std::pair(720, 480));
    ASSERT_GT(viewer_page_loaded(), 0);
    close_and_expect_idle_quit(window->id);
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
    close_and_expect_idle_quit(window->id);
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
    const auto err_file = files_.path / "stderr.txt";
    start({{"FAKE_VIEWER_WORK", R"(["job-1","job-2"])"}, {"FAKE_VIEWER_PAGE", page.string()}},
          err_file);
    const auto window = shown_window();
    ASSERT_TRUE(window);
    const pid_t viewer = viewer_page_loaded();
    ASSERT_GT(viewer, 0);
    // A close while the splash page is still the window's document reviews
    // that page, which keeps the program running; close once the viewer page
    // has defined its quit function.
    ASSERT_TRUE(eventually([&] { return viewer_was_asked_for(record_, "/page-ready"); }));
    ASSERT_TRUE(ask_to_close(window->id));
    expect_clean_end();
    EXPECT_FALSE(process_alive(viewer));
    EXPECT_EQ(quit_requests(),
              (std::vector<std::string>{
                  "GET /api/desktop-quit/status", "GET /api/desktop-quit/status",
                  R"(POST /api/desktop-quit/prepare {"work_ids":["job-1","job-2"]})"}));
    // The person at the window needs no word on the terminal.
    EXPECT_EQ(read_file(err_file).find(viewer::kReviewingInWindow), std::string::npos)
        << read_file(err_file);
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

// The viewer keeps its port, and with it its origin and web storage, when
// the program is started again right after a quit: the last run's
// connections linger in TIME_WAIT, and the port still counts as free.
TEST_F(GtkProgram, ARestartRightAfterAQuitGivesTheViewerTheSamePort) {
    // No other program chooses a port between the two runs.
    const ViewerPortTurn turn;
    holds_port_turn_ = true;
    std::vector<int> ports;
    for (int run = 0; run < 2; ++run) {
        record_ = files_.path / ("record-" + std::to_string(run) + ".jsonl");
        start();
        const auto window = shown_window();
        ASSERT_TRUE(window);
        ASSERT_GT(viewer_page_loaded(), 0);
        ports.push_back(read_viewer_events(record_, "listening").back().at("port").get<int>());
        close_and_expect_idle_quit(window->id);
        if (ports.front() != platform::kPreferredViewerPort) {
            GTEST_SKIP() << "another program listens on the usual port " << ports.front();
        }
    }
    EXPECT_EQ(ports[1], ports[0]);
}

TEST(GtkProgramWithoutDisplay, EndsAtOnceWithAClearMessage) {
    TestInstall install;
    const auto result = run_program(install.executable.string(), {},
                                    {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "[corvane-desktop] no display is available for the window\n");
}

// Its calls to the viewer go over the web engine's own HTTP library: after
// them, the running program has mapped no other HTTP, TLS, LDAP or SSH library.
TEST_F(GtkProgram, AfterCallsToTheViewerMapsNoCurlTlsLdapOrSshLibrary) {
    const auto page = files_.path / "page.html";
    std::ofstream(page) << R"(<!doctype html><p>viewer</p><script>
window.__corvaneRequestQuit = async function () {
  await window.__CORVANE_SHELL__.core.invoke("desktop_quit_status");
  fetch("/asked");
};
fetch("/page-ready");
</script>)";
    start({{"FAKE_VIEWER_WORK", R"(["job-1"])"}, {"FAKE_VIEWER_PAGE", page.string()}});
    const auto window = shown_window();
    ASSERT_TRUE(window);
    ASSERT_GT(viewer_page_loaded(), 0);
    ASSERT_TRUE(eventually([&] { return viewer_was_asked_for(record_, "/page-ready"); }));
    ASSERT_TRUE(ask_to_close(window->id));
    ASSERT_TRUE(eventually([&] { return viewer_was_asked_for(record_, "/asked"); }));
    EXPECT_EQ(quit_requests(), (std::vector<std::string>{"GET /api/desktop-quit/status",
                                                         "GET /api/desktop-quit/status"}));

    const auto loaded =
        mapped_lines_naming(std::to_string(program_pid()),
                            {"libcurl", "libgnutls", "libssl", "libcrypto", "libldap", "libssh"});
    EXPECT_TRUE(loaded.empty()) << loaded.front();

    // The review stays open; the fixture ends the program and its runtime.
}

// The program holds its ending signals blocked, and its helpers inherit that;
// the program that opens an outside link starts with nothing blocked.
TEST_F(GtkProgram, AnOutsideLinkOpensInAProgramWithNoBlockedSignals) {
    const auto applications = files_.path / "data" / "applications";
    std::filesystem::create_directories(applications);
    // What the opener saw of itself: cp copies its own status (and fails on
    // the address) and leaves its signal state alone, as a shell would not
    // (dash unblocks every signal as it starts).
    const auto seen = files_.path / "seen" / "status";
    std::filesystem::create_directories(seen.parent_path());
    std::ofstream(applications / "opener.desktop")
        << "[Desktop Entry]\nType=Application\nName=Opener\nExec=cp -t "
        << seen.parent_path().string()
        << " /proc/self/status %u\nMimeType=x-scheme-handler/https;\n";
    std::ofstream(applications / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=opener.desktop\n";
    const auto page = files_.path / "page.html";
    std::ofstream(page) << R"(<!doctype html><a id="out" href="https://outside.test/x">out</a>
<script>fetch("/page-ready"); document.getElementById("out").click();</script>)";

    start({{"XDG_DATA_HOME", (files_.path / "data").string()},
           {"FAKE_VIEWER_PAGE", page.string()}});
    const auto window = shown_window();
    ASSERT_TRUE(window);
    ASSERT_GT(viewer_page_loaded(), 0);
    std::optional<SignalLines> lines;
    ASSERT_TRUE(eventually([&] { return (lines = read_signal_lines(seen)).has_value(); }))
        << "no program opened it";
    expect_clean_signal_state(*lines);
    close_and_expect_idle_quit(window->id);
}

}  // namespace
}  // namespace corvane::test
