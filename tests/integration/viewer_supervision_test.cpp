// The viewer child's start and supervision on the headless app with the
// stand-in viewer: its command line and environment, start failures, the
// restart token and port, the restart limit and the decisions of a restart call.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "integration/viewer_harness.h"
#include "app/state.h"
#include "support/install_fixture.h"
#include "viewer/quit.h"
#include "viewer/runtime_command.h"
#include "viewer/supervisor.h"

namespace corvane::viewer {
namespace {

namespace fs = std::filesystem;
using test::ViewerHarness;

// Gives the value a child recorded for one variable, or nullopt when the variable did not reach
// it, so a test can demand absence by comparing with std::nullopt. The lookup is exact in case:
// "CLAUDECODE" and "claudecode" are two different names here.
std::optional<std::string> env_of(const Json& start, std::string_view name) {
    const auto& env = start.at("env");
    const auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->get<std::string>();
}

// Drops argv[0], the program that was executed, so the expectations don't depend on where node is
// installed. The recorded argv must hold at least one entry, since erasing begin() of an empty
// vector is undefined.
std::vector<std::string> argv_after_program(const Json& start) {
    auto argv = start.at("argv").get<std::vector<std::string>>();
    argv.erase(argv.begin());
    return argv;
}

// Reads the token from the running app's state. The tests compare it with what the child received,
// so the harness has to be started first.
std::string desktop_token(const ViewerHarness& h) {
    return h.app->state<app::UpdateState>()->desktop_token;
}

// Names that must be absent from both development runs. The installed run gets the first four;
// CORVANE_DESKTOP_NATIVE_UPDATES is expected to be absent there too.
const std::vector<std::string> kInstalledOnly = {
    "CORVANE_DESKTOP_BUNDLED", "CORVANE_DESKTOP_PID", "CORVANE_DESKTOP_NOTIFY",
    "CORVANE_DESKTOP_UPDATE_TOKEN", "CORVANE_DESKTOP_NATIVE_UPDATES"};

TEST(ViewerStart, DevelopmentScriptGetsTheArgumentsAndTheCleanedEnvironment) {
    ViewerHarness h;
    h.set_env("CLAUDECODE", "1");
    h.set_env("TMUX_PANE", "%3");
    h.set_env("CMUX_SOCKET_PATH", "/tmp/cmux");
    // Lower case on purpose: the cleaning has to match names exactly, so this one must survive
    // while CLAUDECODE goes.
    h.set_env("claudecode", "stays");
    // A fractional size is accepted and reaches node as a whole number: 1024.4 becomes
    // --max-old-space-size=1024, appended after the options that NODE_OPTIONS already held.
    h.set_env("CORVANE_WEB_MAX_OLD_SPACE_MB", "1024.4");
    h.set_env("NODE_OPTIONS", "--no-warnings");
    h.start();
    ASSERT_TRUE(h.wait_until([&] { return h.record_events("listening").size() == 1; }));

    // Read after the child reports that it listens; at(0) would throw if it had recorded no start.
    const Json start = h.record_events("start").at(0);
    EXPECT_EQ(argv_after_program(start),
              (std::vector<std::string>{test::fake_viewer_script().string(), "web", "--port",
                                        std::to_string(h.port), "--no-open", "--parent-pipe"}));
    EXPECT_EQ(env_of(start, "NODE_OPTIONS"), "--no-warnings --max-old-space-size=1024");
    EXPECT_EQ(env_of(start, "CORVANE_WEB_HEAP_CHILD"), "1");
    EXPECT_EQ(env_of(start, "CORVANE_DESKTOP_QUIT_TOKEN"), desktop_token(h));
    EXPECT_EQ(env_of(start, "CORVANE_WEB_RESTART_TOKEN"), std::nullopt);
    for (const auto& name : kInstalledOnly) EXPECT_EQ(env_of(start, name), std::nullopt) << name;
    for (const auto* gone : {"CLAUDECODE", "TMUX_PANE", "CMUX_SOCKET_PATH"}) {
        EXPECT_EQ(env_of(start, gone), std::nullopt) << gone;
    }
    EXPECT_EQ(env_of(start, "claudecode"), "stays");
    // "node" is a bare name: PATH starts with HOME's tool folders.
    const auto path = env_of(start, "PATH");
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->starts_with((h.dir.path / ".local/bin").string() + ":")) << *path;
    EXPECT_EQ(env_of(start, "CORVANE_SPEECH_HELPER"), std::nullopt);
}

TEST(ViewerStart, InstalledRuntimeGetsTheDesktopVariablesAndTheSpeechHelper) {
    test::TestInstall install;
    std::ofstream(install.resources / "corvane-speech") << "#!/bin/sh\n";
    ViewerHarness h;
    // Without CORVANE_BIN the runtime is taken from the resource folder, which is why the script
    // path checked below ends in /runtime/corvane/bin/corvane.js.
    h.env.remove("CORVANE_BIN");
    h.resource_folder = install.resources;
    h.executable = install.program;
    h.start();
    ASSERT_TRUE(h.wait_until([&] { return h.record_events("listening").size() == 1; }));

    const Json start = h.record_events("start").at(0);
    const auto argv = argv_after_program(start);
    // Stops the test here on a short list, because argv[0] and begin() + 1 below need the entries
    // to exist.
    ASSERT_EQ(argv.size(), 6u);
    EXPECT_TRUE(argv[0].ends_with("/runtime/corvane/bin/corvane.js")) << argv[0];
    EXPECT_EQ(std::vector(argv.begin() + 1, argv.end()),
              (std::vector<std::string>{"web", "--port", std::to_string(h.port), "--no-open",
                                        "--parent-pipe"}));
    // This test sets neither a heap size nor NODE_OPTIONS, so the flag stands alone with the value
    // 640.
    EXPECT_EQ(env_of(start, "NODE_OPTIONS"), "--max-old-space-size=640");
    EXPECT_EQ(env_of(start, "CORVANE_DESKTOP_BUNDLED"), "1");
    // The app runs inside the test process, so the desktop's pid is the test's own.
    EXPECT_EQ(env_of(start, "CORVANE_DESKTOP_PID"), std::to_string(::getpid()));
    EXPECT_EQ(env_of(start, "CORVANE_DESKTOP_NOTIFY"), "1");
    EXPECT_EQ(env_of(start, "CORVANE_DESKTOP_UPDATE_TOKEN"), desktop_token(h));
    EXPECT_EQ(env_of(start, "CORVANE_DESKTOP_QUIT_TOKEN"), desktop_token(h));
    EXPECT_EQ(env_of(start, "CORVANE_DESKTOP_NATIVE_UPDATES"), std::nullopt);
    EXPECT_EQ(env_of(start, "CORVANE_SPEECH_HELPER"),
              (install.resources / "corvane-speech").string());
    const auto path = env_of(start, "PATH");
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->starts_with(install.resources.string() + ":")) << *path;
}

TEST(ViewerStart, DevelopmentProgramOtherThanAScriptIsRunItself) {
    ViewerHarness h;
    // A wrapper that is not a script for node. Its exec replaces the shell, so node keeps the pid
    // that the app spawned, and "$@" passes the arguments on unsplit.
    const fs::path program = h.dir.path / "viewer-runtime";
    std::ofstream(program) << "#!/bin/sh\nexec node '" << test::fake_viewer_script().string()
                           << "' \"$@\"\n";
    // The file is run directly, so it needs the execute permission that a newly written file
    // lacks.
    fs::permissions(program, fs::perms::owner_all);
    h.set_env("CORVANE_BIN", program.string());
    h.start();
    ASSERT_TRUE(h.wait_until([&] { return h.record_events("listening").size() == 1; }));

    const Json start = h.record_events("start").at(0);
    const auto argv = argv_after_program(start);
    EXPECT_EQ(std::vector(argv.begin() + 1, argv.end()),
              (std::vector<std::string>{"web", "--port", std::to_string(h.port), "--no-open",
                                        "--parent-pipe"}));
    // The program was given with a folder, so that folder leads PATH, where the bare name "node"
    // gave HOME's tool folders.
    EXPECT_TRUE(env_of(start, "PATH")->starts_with(h.dir.path.string() + ":"));
    for (const auto& name : kInstalledOnly) EXPECT_EQ(env_of(start, name), std::nullopt) << name;
}

TEST(ViewerStart, FailuresAreShownAndLeaveNoChild) {
    const test::TempDir empty;
    struct Case {
        const char* name;
        std::optional<std::string> corvane_bin;
        bool resource_error;
        std::string shown;
    };
    const Case cases[] = {
        {"missing development runtime", "/nonexistent/corvane-runtime", false,
         "Could not start Corvane: No such file or directory"},
        {"missing installed runtime", std::nullopt, false,
         "Could not start Corvane: " + std::string(kRuntimeMissingMessage)},
        {"no resource folder", std::nullopt, true,
         "Could not start Corvane: the resource folder is unavailable"},
    };
    for (const auto& c : cases) {
        ViewerHarness h;
        if (c.corvane_bin) {
            h.set_env("CORVANE_BIN", *c.corvane_bin);
        } else {
            h.env.remove("CORVANE_BIN");
            // An existing but empty folder: the folder resolves, and it is the runtime inside it
            // that is missing.
            h.resource_folder = empty.path;
            h.executable = empty.path / "corvane-desktop";
        }
        // A local copy, so the failing resource_folder below reaches the run made from it and not
        // the harness's own settings.
        auto system = h.system();
        if (c.resource_error) {
            system.resource_folder = [](const fw::App&) -> Result<fs::path> {
                return fail("the resource folder is unavailable");
            };
        }
        h.start();
        // True although no child starts: the call counts as settled, and the failure is told
        // through the status message instead.
        ASSERT_TRUE(start_viewer_runtime(*h.app, make_viewer_run(h.port, system), false)) << c.name;
        ASSERT_TRUE(h.wait_until([&] { return h.shown(c.shown); })) << c.name;
        EXPECT_EQ(h.child_pid(), std::nullopt) << c.name;
        EXPECT_EQ(h.statuses().back(), std::pair(c.shown, true)) << c.name;
    }
}

// A crash after the viewer opened: the next child gets the known token and
// the same port, and its own ready line is not taken.
TEST(ViewerRestart, RestartedChildGetsTheTokenAndThePortAndKeepsTheFirstAddress) {
    ViewerHarness h;
    // One entry is used per child started, so the first child exits with 1 and the second takes
    // the next entry.
    h.set_env("FAKE_VIEWER_EXIT_CODES", "1,-");
    h.set_env("FAKE_VIEWER_EXIT_AFTER_READY", "1");
    h.start();
    ASSERT_TRUE(h.wait_until([&] { return h.record_events("listening").size() == 2; }));

    const auto starts = h.record_events("start");
    const auto listening = h.record_events("listening");
    const std::string first_token = listening[0].at("token");
    // The first child has no token to reuse, as none is known until it announces one. The second
    // must be given that token, or the address already open in the window would stop working.
    EXPECT_EQ(env_of(starts[0], "CORVANE_WEB_RESTART_TOKEN"), std::nullopt);
    EXPECT_EQ(env_of(starts[1], "CORVANE_WEB_RESTART_TOKEN"), first_token);
    EXPECT_EQ(argv_after_program(starts[1]), argv_after_program(starts[0]));
    EXPECT_EQ(listening[1].at("port"), h.port);

    const std::string first_address =
        "http://127.0.0.1:" + std::to_string(h.port) + "/?token=" + first_token;
    EXPECT_EQ(h.viewer_address(), first_address);
    // Exactly one navigation: the second child's ready line must not load the page again.
    EXPECT_EQ(h.backend->navigations(), std::vector<std::string>{"main " + first_address});
    for (const auto& [message, error] : h.statuses()) {
        EXPECT_EQ(message.find("stopped"), std::string::npos) << message;
    }
}

TEST(ViewerRestart, FiveCrashesRestartAndTheSixthWithinAMinuteStopsRecovery) {
    ViewerHarness h;
    h.set_env("FAKE_VIEWER_EXIT_CODE", "1");
    h.set_env("FAKE_VIEWER_EXIT_AFTER_READY", "1");
    h.start();
    ASSERT_TRUE(h.wait_until([&] { return h.shown(kRecoveryStopped); }));

    // Six starts are the first one plus five restarts; the sixth exit finds five others within the
    // minute and gets no restart. The children's records and the app's spawn count must agree.
    EXPECT_EQ(h.record_events("start").size(), 6u);
    EXPECT_EQ(h.probe->spawns, 6);
    EXPECT_EQ(h.child_pid(), std::nullopt);
    EXPECT_EQ(h.statuses().back(), std::pair(std::string(kRecoveryStopped), true));
}

// The restart history on a clock that moves one step per child started: the
// limit counts only exits younger than 60 s, and one exactly 60 s old is out.
TEST(ViewerRestart, ExitsOlderThanTheWindowDoNotCount) {
    struct Case {
        std::chrono::milliseconds step;
        std::string exit_codes;
        std::size_t starts;
        bool stopped;
    };
    // Child n exits at n steps. With 12 s the sixth exit comes at 72 s, when the first, at 12 s,
    // is exactly 60 s old and no longer counts, so restarts go on to the ninth child. With 11.9 s
    // the sixth comes at 71.4 s and the first, at 11.9 s, is 59.5 s old: it still counts and
    // recovery stops after six starts.
    const Case cases[] = {
        {std::chrono::milliseconds(12'000), "1,1,1,1,1,1,1,1,0", 9, false},
        {std::chrono::milliseconds(11'900), "1,1,1,1,1,1,1,1,0", 6, true},
    };
    for (const auto& c : cases) {
        ViewerHarness h;
        // Time depends on the spawn count alone, so the real duration of the children cannot shift
        // an exit across the 60 s limit.
        h.clock = [probe = h.probe, step = c.step] {
            return std::chrono::steady_clock::time_point() + step * probe->spawns.load();
        };
        h.set_env("FAKE_VIEWER_EXIT_CODES", c.exit_codes);
        h.set_env("FAKE_VIEWER_EXIT_AFTER_READY", "1");
        h.start();
        if (c.stopped) {
            ASSERT_TRUE(h.wait_until([&] { return h.shown(kRecoveryStopped); }));
        } else {
            // The last child exits with 0: supervision ends without a restart.
            ASSERT_TRUE(h.wait_until(
                [&] { return h.record_events("exit").size() == c.starts && !h.child_pid(); }));
            EXPECT_FALSE(h.shown(kRecoveryStopped));
        }
        EXPECT_EQ(h.record_events("start").size(), c.starts) << c.step.count();
    }
}

TEST(ViewerRestart, CleanExitEndsSupervisionWithoutAMessage) {
    ViewerHarness h;
    h.set_env("FAKE_VIEWER_EXIT_CODE", "0");
    h.set_env("FAKE_VIEWER_EXIT_AFTER_READY", "1");
    h.start();
    // Two conditions, since the exit record comes from the child while the slot is emptied by the
    // app, at its own moment.
    ASSERT_TRUE(h.wait_until([&] { return !h.record_events("exit").empty() && !h.child_pid(); }));
    h.stop();
    // Counted after the stop, so a late restart would still show up as a second start.
    EXPECT_EQ(h.record_events("start").size(), 1u);
    EXPECT_TRUE(h.statuses().empty());
}

// Calls that find nothing of theirs to do settle at once and start nothing.
TEST(ViewerRestart, CallsThatAreNotForTheRunningChildChangeNothing) {
    ViewerHarness h;
    h.start();
    ASSERT_TRUE(h.wait_until([&] { return h.viewer_address().has_value(); }));
    const pid_t pid = h.child_pid().value();
    // A separate run with a history of its own, which shows whether the calls below record an
    // exit.
    const auto run = make_viewer_run(h.port, h.system());

    // A first start that finds a child already there is settled, so it returns true.
    EXPECT_TRUE(start_viewer_runtime(*h.app, run, false));
    // A restart call for a child that is still running returns false, and the empty history shows
    // that it was not counted as a crash.
    EXPECT_FALSE(start_viewer_runtime(*h.app, run, true, pid));
    EXPECT_TRUE(run->history->lock()->empty());
    // This pid is not the current child's, so there is nothing to restart for it: the call is
    // settled and the running child stays.
    EXPECT_TRUE(start_viewer_runtime(*h.app, run, true, pid + 1));
    EXPECT_EQ(h.child_pid(), pid);
    EXPECT_EQ(h.probe->spawns, 1);

    // After the stop routine took the child, a restart call starts nothing.
    stop_viewer_child(*h.app);
    EXPECT_TRUE(start_viewer_runtime(*h.app, run, true, pid));
    EXPECT_EQ(h.probe->spawns, 1);
    // The child wrote its own exit record with code 0, so the stop let it finish instead of
    // killing it outright.
    EXPECT_EQ(h.record_events("exit").at(0).at("code"), 0);

    // So does a first start or a restart call on a broken lock.
    h.app->state<app::ServerProcess>()->child.lock().mark_broken();
    // True means settled, not started; the unchanged spawn count is what shows that no child came
    // of it.
    EXPECT_TRUE(start_viewer_runtime(*h.app, run, false));
    EXPECT_EQ(h.probe->spawns, 1);
}

}  // namespace
}  // namespace corvane::viewer
