// The login-startup watcher on the real binary, with the stand-in viewer as
// the installed runtime.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <regex>

#include "common/json.h"
#include "support/viewer_record.h"
#include "support/install_fixture.h"
#include "support/process_table.h"
#include "support/run_process.h"
#include "support/wait_for.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The watcher's own lines: those that begin with a timestamp.
std::vector<std::string> watcher_lines(const std::string& log) {
    // The pattern must match a whole line, so output without a stamp is dropped. The group keeps
    // only the text after the stamp: "2024-01-02T03:04:05Z started" yields "started".
    static const std::regex stamped(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (.*)$)");
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, stamped)) lines.push_back(m[1]);
    }
    return lines;
}

// GoogleTest builds a new fixture object for each test, so folders, log and record start afresh
// per test. Within one test they are shared by every run.
class WatcherE2E : public testing::Test {
protected:
    test::TestInstall install;
    test::TempDir home;
    test::TempDir user;
    // Built from home, so it must stay declared after it: members are initialised in declaration
    // order.
    fs::path record = home.path / "record.jsonl";

    // Blocks until the watcher has ended, so it suits only runs that end without a signal.
    test::RunResult run_watcher(EnvChanges env, std::vector<std::string> extra = {}) {
        EnvChanges all = {{"HOME", user.path.string()},
                          {"CORVANE_HOME", std::nullopt},
                          {"FAKE_VIEWER_RECORD", record.string()},
                          {"FAKE_VIEWER_STATE", (home.path / "starts").string()}};
        all.insert(all.end(), env.begin(), env.end());
        std::vector<std::string> args = {"--watcher", "--corvane-home", home.path.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return test::run_program(install.executable.string(), args, all, std::nullopt,
                                 std::chrono::seconds(60));
    }
    void TearDown() override {
        // Runs even when a failed ASSERT has left the test body early with the watcher still
        // running. The optional is empty in tests that never call start_watcher.
        if (watcher) test::end_process_group(*watcher);
    }

    // The watcher, started as a terminal's job: a process group of its own.
    platform::Child& start_watcher(EnvChanges env) {
        platform::Command command;
        command.program = install.executable.string();
        command.args = {"--watcher", "--corvane-home", home.path.string()};
        // Each entry needs a value here: unlike in run_watcher, an empty optional would be
        // dereferenced.
        for (const auto& [name, value] : env) command.set_env(name, *value);
        command.set_env("HOME", user.path.string());
        command.set_env("FAKE_VIEWER_RECORD", record.string());
        command.set_env("FAKE_VIEWER_STATE", (home.path / "starts").string());
        // Leaves --corvane-home as the one source of the home folder, whatever the environment of
        // the test run holds.
        command.remove_env("CORVANE_HOME");
        command.in = platform::Stdio::null();
        auto started = platform::spawn(std::move(command));
        EXPECT_TRUE(started) << started.error();
        // A second call replaces the child held here, so a reference from an earlier call then
        // means the new one. The caller must be done with the earlier child first.
        watcher.emplace(std::move(*started));
        return *watcher;
    }
    // The last data member, so it is destroyed before the folders that its process uses.
    std::optional<platform::Child> watcher;
    std::string log() { return read_text(home.path / "logs" / "login-startup.log"); }
};

TEST_F(WatcherE2E, CleanExitLogsTwoLinesAndGivesTheChildItsEnvironment) {
    const auto result = run_watcher({{"FAKE_VIEWER_EXIT_CODE", "0"},
                                     {"TMUX", "/tmp/tmux-0/default"},
                                     {"CLAUDECODE", "1"},
                                     {"GHOSTTY_RESOURCES_DIR", "/x"},
                                     {"claudecode", "stays"},
                                     {"NODE_OPTIONS", "--no-deprecation"},
                                     {"CMUX_ORIGINAL_NODE_OPTIONS_PRESENT", "1"},
                                     {"CMUX_ORIGINAL_NODE_OPTIONS", "--no-warnings"},
                                     {"PATH", "/usr/bin:/bin"}});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");

    const auto lines = watcher_lines(log());
    ASSERT_EQ(lines.size(), 2u) << log();
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(started the watcher \(process \d+\))")));
    EXPECT_EQ(lines[1], "the watcher exited with code 0; login startup ends");

    const auto starts = test::read_viewer_events(record, "start");
    ASSERT_EQ(starts.size(), 1u);
    const Json& start = starts[0];
    const auto argv = start["argv"].get<std::vector<std::string>>();
    // Guards the iterator arithmetic below. The arguments are counted from the end, so whatever
    // precedes the script path is left open.
    ASSERT_GE(argv.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(argv.end() - 2, argv.end()),
              (std::vector<std::string>{"start", "--foreground"}));
    EXPECT_EQ(fs::path(argv[argv.size() - 3]), install.viewer_script);

    const Json& env = start["env"];
    for (const char* gone : {"TMUX", "CLAUDECODE", "GHOSTTY_RESOURCES_DIR",
                             "CMUX_ORIGINAL_NODE_OPTIONS_PRESENT", "CMUX_ORIGINAL_NODE_OPTIONS"}) {
        EXPECT_FALSE(env.contains(gone)) << gone;
    }
    // Removal goes by exact case: CLAUDECODE is gone, while its lower-case namesake passes
    // through.
    EXPECT_EQ(env.value("claudecode", ""), "stays");
    // The saved value takes the place of the incoming one: "--no-deprecation" went in, and
    // "--no-warnings" comes out of CMUX_ORIGINAL_NODE_OPTIONS.
    EXPECT_EQ(env.value("NODE_OPTIONS", ""), "--no-warnings");
    EXPECT_EQ(env.value("CORVANE_HOME", ""), home.path.string());
    EXPECT_TRUE(std::regex_match(env.value("CORVANE_LOGIN_TASK_PID", ""), std::regex(R"([1-9]\d*)")));
    // rfind from position 0 can only match at the very start, so this demands that the resources
    // folder is the first PATH entry. The incoming PATH must follow somewhere after it.
    EXPECT_EQ(env.value("PATH", "").rfind(install.resources.string() + ":", 0), 0u)
        << env.value("PATH", "");
    EXPECT_NE(env.value("PATH", "").find(":/usr/bin:/bin"), std::string::npos);
}

// A failed run normally leads to a back-off and another start. With the state file in place the
// same kind of failure ends the watcher, and with exit code 0.
TEST_F(WatcherE2E, DesiredStateStoppedEndsAfterAFailedRun) {
    fs::create_directories(home.path / "state");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // watcher starts.
    std::ofstream(home.path / "state" / "watcher-desired.json") << R"({"state":"stopped"})";
    const auto result = run_watcher({{"FAKE_VIEWER_EXIT_CODE", "3"}});
    EXPECT_EQ(result.exit_code, 0);
    const auto lines = watcher_lines(log());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "the watcher exited with code 3; login startup ends");
}

// README.md's stop file, written as printed into the default home folder,
// ends the watcher once its runtime ends.
TEST_F(WatcherE2E, TheReadmesStopFileWorksAsPrinted) {
    // One string is both looked up in the README and run by bash, so it must equal the README text
    // to the character, indentation included. Change the two together.
    const std::string commands =
        "    mkdir -p ~/.corvane/state\n"
        R"(    echo '{"state":"stopped"}' > ~/.corvane/state/watcher-desired.json)"
        "\n";
    ASSERT_NE(read_text(fs::path(CORVANE_SOURCE_DIR) / "README.md").find(commands),
              std::string::npos);
    const auto written = test::run_program("bash", {"-c", commands}, {{"HOME", user.path.string()}});
    ASSERT_EQ(written.exit_code, 0) << written.err;

    // Bypasses run_watcher, which would pass --corvane-home. Without that option and without
    // CORVANE_HOME, the home folder falls back to .corvane under HOME.
    const auto result = test::run_program(
        install.executable.string(), {"--watcher"},
        {{"HOME", user.path.string()},
         {"CORVANE_HOME", std::nullopt},
         {"FAKE_VIEWER_RECORD", record.string()},
         {"FAKE_VIEWER_EXIT_CODE", "3"}},
        std::nullopt, std::chrono::seconds(60));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const auto lines =
        watcher_lines(read_text(user.path / ".corvane" / "logs" / "login-startup.log"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "the watcher exited with code 3; login startup ends");
    // The stop file does not prevent the first start; it counts once that run has ended.
    EXPECT_EQ(test::read_viewer_events(record, "start").size(), 1u);
}

TEST_F(WatcherE2E, ExitCode75RestartsAfterOneSecond) {
    // One code per start: the first run ends with 75, the second with 0. Each run logs a start
    // line and an exit line, hence four lines.
    const auto result = run_watcher({{"FAKE_VIEWER_EXIT_CODES", "75,0"}});
    EXPECT_EQ(result.exit_code, 0);
    const auto lines = watcher_lines(log());
    ASSERT_EQ(lines.size(), 4u) << log();
    EXPECT_EQ(lines[1], "the watcher exited with code 75; it starts again in 1 seconds");
    EXPECT_EQ(lines[3], "the watcher exited with code 0; login startup ends");
    EXPECT_EQ(test::read_viewer_events(record, "start").size(), 2u);
}

// Ended by a signal, the watcher stops its runtime, which runs in a session of
// its own (beyond the terminal's reach), before it ends: nothing of the
// runtime holds the viewer's port afterwards.
TEST_F(WatcherE2E, AnEndingSignalStopsTheRuntimeBeforeTheWatcherEnds) {
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(number));
        // The rounds share one home folder. Removing the record makes the start count below cover
        // this round alone, while the log keeps growing, so only its last line is checked.
        fs::remove(record);
        platform::Child& started = start_watcher({});
        // A signal sent before the runtime is up would test a different ending, so the round waits
        // until the viewer reports that it listens.
        ASSERT_TRUE(test::wait_for(
            [&] { return !test::read_viewer_events(record, "listening").empty(); }));
        // Must be read while the record is known to hold a start event. The negative pid in the
        // kill below addresses the watcher's whole process group, as a terminal would; the runtime
        // is outside it.
        const pid_t runtime = test::read_viewer_events(record, "start").at(0).at("pid");

        ::kill(-started.pid(), number);
        const auto ended = started.wait();
        ASSERT_TRUE(ended) << ended.error();
        // The shell's convention for a signal ending, here as an ordinary exit code: SIGTERM is
        // 15, so 143. The empty signal field shows that the watcher exited by itself and was not
        // killed.
        EXPECT_EQ(ended->code, 128 + number);
        EXPECT_FALSE(ended->signal);
        // Every process of the run got CORVANE_HOME from the watcher.
        EXPECT_TRUE(test::wait_for([&] {
            return test::processes_started_with("CORVANE_HOME=" + home.path.string()).empty();
        }));
        EXPECT_FALSE(test::process_alive(runtime));
        const auto lines = watcher_lines(log());
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(std::regex_match(
            lines.back(),
            std::regex("the watcher was stopped on SIG(TERM|INT|HUP) \\(code \\d+\\); login "
                       "startup ends")))
            << lines.back();
        EXPECT_EQ(test::read_viewer_events(record, "start").size(), 1u);
    }
}

// A signal during the back-off ends the watcher without another start.
TEST_F(WatcherE2E, AnEndingSignalDuringTheBackOffEndsItWithoutAnotherStart) {
    platform::Child& started = start_watcher({{"FAKE_VIEWER_EXIT_CODE", "1"}});
    // The log line marks the beginning of the ten-second pause, so the signal falls inside it.
    ASSERT_TRUE(test::wait_for([&] {
        const auto lines = watcher_lines(log());
        return !lines.empty() &&
               lines.back() == "the watcher exited with code 1; it starts again in 10 seconds";
    }));
    ::kill(-started.pid(), SIGTERM);
    const auto ended = started.wait();
    ASSERT_TRUE(ended) << ended.error();
    EXPECT_EQ(ended->code, 128 + SIGTERM);
    EXPECT_EQ(watcher_lines(log()).back(),
              "SIGTERM came before the watcher started again; login startup ends");
    EXPECT_EQ(test::read_viewer_events(record, "start").size(), 1u);
}

TEST_F(WatcherE2E, MissingManifestIsFatal) {
    fs::remove(install.manifest);
    const auto result = run_watcher({{"FAKE_VIEWER_EXIT_CODE", "0"}});
    EXPECT_EQ(result.exit_code, 1);
    // The reason goes to the log alone; standard error stays empty even on a fatal end.
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(watcher_lines(log()),
              (std::vector<std::string>{
                  "the watcher could not start, so login startup ends: Corvane's bundled runtime "
                  "is missing. Reinstall the complete app, or set CORVANE_BIN for source "
                  "development."}));
    // The viewer creates this file when it runs, so its absence shows that nothing was started.
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(WatcherE2E, NoHomeFolderEndsAtOnceWritingNothing) {
    // An empty working folder of its own would reveal a log or state folder created under a
    // relative path when no home is known.
    test::TempDir cwd;
    const auto result = test::run_program(
        install.executable.string(), {"--watcher"},
        {{"HOME", std::nullopt}, {"CORVANE_HOME", std::nullopt}}, std::nullopt,
        std::chrono::seconds(30), cwd.path);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(fs::is_empty(cwd.path));
}

}  // namespace
}  // namespace corvane
