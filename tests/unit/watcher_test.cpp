/*
 * Tests the login startup watcher, which runs the runtime as a child process, starts it again
 * after failures and keeps a log. The first tests take its rules one at a time: the home folder,
 * the desired-state file, the log and the restart delay. The later ones run the whole watcher
 * through a WatcherSystem whose clock, sleep, executable path and spawn are replaced, so that
 * back-off sleeps are recorded rather than waited out. The children are still real /bin/sh
 * processes, which makes exit codes, signals and captured output genuine.
 */
#include "shell/watcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/ending_signals.h"
#include "platform/fd.h"
#include "support/process_table.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace corvane::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string. The signal test relies on this when it
// polls for a file its child has yet to write.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, so the content is flushed and the file closed by the end of the
// statement, before the code under test opens it. Earlier content is replaced.
void write_text(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

TEST(WatcherHome, RulesInOrder) {
    using Vars = std::vector<platform::EnvVar>;
    const platform::Environment both(Vars{{"CORVANE_HOME", "/env/home"}, {"HOME", "/home/ann"}});
    const platform::Environment profile_only(Vars{{"HOME", "/home/ann"}});
    const platform::Environment empty_home(Vars{{"CORVANE_HOME", ""}, {"HOME", ""}});
    struct Case {
        std::vector<std::string> args;
        const platform::Environment* env;
        std::optional<fs::path> home;
    };
    // The first --corvane-home decides. If its value is missing or empty, CORVANE_HOME is next,
    // even when a later --corvane-home has a value. The option name is case-sensitive. An empty
    // CORVANE_HOME counts as not set, but an empty HOME is still used and gives the relative path
    // ".corvane"; only without a HOME is there no result.
    const Case cases[] = {
        {{"--watcher", "--corvane-home", "/opt/h"}, &both, "/opt/h"},
        {{"--watcher", "--corvane-home", "/a", "--corvane-home", "/b"}, &both, "/a"},
        {{"--watcher", "--corvane-home"}, &both, "/env/home"},
        {{"--watcher", "--corvane-home", ""}, &both, "/env/home"},
        {{"--watcher", "--corvane-home", "", "--corvane-home", "/b"}, &both, "/env/home"},
        {{"--watcher", "--Corvane-Home", "/x"}, &profile_only, "/home/ann/.corvane"},
        {{"--watcher"}, &profile_only, "/home/ann/.corvane"},
        {{"--watcher"}, &empty_home, ".corvane"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(watcher_home(c.args, *c.env), c.home) << testing::PrintToString(c.args);
    }
    EXPECT_EQ(watcher_home({"--watcher"}, platform::Environment()), std::nullopt);
}

TEST(WatcherDesiredState, OnlyTheExactStringStops) {
    test::TempDir home;
    const fs::path file = home.path / "state" / "watcher-desired.json";
    struct Case {
        std::optional<std::string> content;
        bool stopped;
    };
    // A missing file means "not stopped", and so does content that is not valid JSON as a whole:
    // trailing text or a byte that is not UTF-8 spoils an otherwise matching object. Further keys
    // do no harm.
    const Case cases[] = {
        {std::nullopt, false},
        {R"({"state":"stopped"})", true},
        {R"({"state":"stopped","other":1})", true},
        {R"({"state":"Stopped"})", false},
        {R"({"state":true})", false},
        {R"(["stopped"])", false},
        {R"({"state":"stopped"} trailing)", false},
        {"{\"state\":\"stopped\",\"x\":\"\xFF\"}", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // Clears what the previous case left, so that the case without content really sees no
        // file. Removing a file that is not there is no error.
        fs::remove(file);
        if (c.content) write_text(file, *c.content);
        EXPECT_EQ(desired_state_stopped(home.path), c.stopped)
            << testing::PrintToString(c.content);
    }
}

TEST(WatcherLog, LineFormat) {
    using std::chrono::system_clock;
    const auto at = [](long long seconds) { return system_clock::time_point(std::chrono::seconds(seconds)); };
    EXPECT_EQ(watcher_log_line(at(0), "m"), "1970-01-01T00:00:00Z m\n");
    // Times before the epoch are shown as the epoch.
    EXPECT_EQ(watcher_log_line(at(-5), "m"), "1970-01-01T00:00:00Z m\n");
    // 2000 is divisible by 100 yet a leap year, since it is also divisible by 400.
    EXPECT_EQ(watcher_log_line(at(951782400), "leap"), "2000-02-29T00:00:00Z leap\n");
    EXPECT_EQ(watcher_log_line(at(1797480061), "x"), "2026-12-17T04:01:01Z x\n");
    EXPECT_EQ(watcher_log_line(at(4102444799), ""), "2099-12-31T23:59:59Z \n");
}

TEST(WatcherLog, RotatesOnlyBeyondTheLimit) {
    test::TempDir dir;
    const fs::path log = dir.path / "login-startup.log";
    const fs::path old = dir.path / "login-startup.log.1";
    const auto now = std::chrono::system_clock::time_point(0s);

    // A log of exactly the limit is still appended to, which takes it past the limit. The size is
    // checked before the write and without counting the new line.
    write_text(log, std::string(kWatcherLogLimit, 'a'));
    append_watcher_log(log, now, "kept");
    EXPECT_FALSE(fs::exists(old));
    EXPECT_EQ(fs::file_size(log), kWatcherLogLimit + std::string("1970-01-01T00:00:00Z kept\n").size());

    // An older rotated log is already there, and the rotation has to replace it. With one byte
    // over the limit, the full log moves to the ".1" name and the new line starts a fresh file.
    write_text(old, "older");
    write_text(log, std::string(kWatcherLogLimit + 1, 'b'));
    append_watcher_log(log, now, "fresh");
    EXPECT_EQ(fs::file_size(old), kWatcherLogLimit + 1);
    EXPECT_EQ(read_text(log), "1970-01-01T00:00:00Z fresh\n");
}

TEST(WatcherLog, NewLogIsPrivateAndNoPathWritesNothing) {
    test::TempDir dir;
    const fs::path log = dir.path / "login-startup.log";
    append_watcher_log(log, std::chrono::system_clock::time_point(0s), "x");
    struct stat info {};
    ASSERT_EQ(::stat(log.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Without a log path the call has nothing to write to and must simply return.
    append_watcher_log(std::nullopt, std::chrono::system_clock::time_point(0s), "x");
}

TEST(WatcherBackoff, Sequences) {
    struct Run {
        int code;
        long long seconds;
    };
    struct Case {
        const char* name;
        std::vector<Run> runs;
        std::vector<int> delays;
    };
    // Each delay is the current back-off, which then doubles up to 300, so 160 is followed by 300
    // and not 320. A run of 600 seconds or more sets the back-off to 10 before the delay is taken:
    // runs of 5, 5, 700 and 5 seconds give 10, 20, 10, 20. Code 75 gives a delay of 1 and leaves
    // 10 for the next failure.
    const Case cases[] = {
        {"short failures double up to 300",
         {{1, 5}, {1, 5}, {1, 5}, {1, 5}, {1, 5}, {1, 5}, {1, 5}},
         {10, 20, 40, 80, 160, 300, 300}},
        {"a long run resets", {{1, 5}, {1, 5}, {1, 700}, {1, 5}}, {10, 20, 10, 20}},
        {"exactly ten minutes counts as long", {{1, 5}, {1, 600}}, {10, 10}},
        {"75 asks for a quick restart", {{1, 5}, {1, 5}, {75, 5}, {1, 5}}, {10, 20, 1, 10}},
        {"a signal is a failure", {{137, 5}, {143, 5}}, {10, 20}},
    };
    for (const auto& c : cases) {
        int backoff = 10;
        std::vector<int> delays;
        for (const auto& run : c.runs) {
            const auto next = next_restart_delay(run.code, run.seconds, backoff);
            delays.push_back(next.delay_seconds);
            // The function keeps no state of its own; the caller carries the back-off from one run
            // to the next.
            backoff = next.next_backoff_seconds;
        }
        EXPECT_EQ(delays, c.delays) << c.name;
    }
}

// A watcher whose runtime child is a shell that exits with scripted codes,
// on a clock that only moves when the test says so.
struct ScriptedWatcher {
    test::TempDir install;
    test::TempDir home;
    // One exit code per start, in order. A start beyond the list makes at() throw, so an
    // unexpected restart cannot go unnoticed.
    std::vector<int> codes;
    // How far the steady clock moves at each start. Five seconds is a short run, so failures keep
    // raising the back-off.
    long long run_seconds = 5;
    std::chrono::steady_clock::time_point steady{};
    std::vector<int> sleeps;
    // The commands as the watcher built them, before the shell is put in their place.
    std::vector<platform::Command> commands;

    // Lays out the install folder that the watcher expects next to its executable. The files need
    // no real content, because the spawn below runs a shell instead of them.
    ScriptedWatcher() {
        write_text(install.path / "corvane-node", "");
        write_text(install.path / "runtime" / "corvane" / "bin" / "corvane.js", "");
        write_text(install.path / "runtime" / "manifest.json", "{}");
    }

    // The callbacks capture this object, so the returned system must not be used after it is gone.
    WatcherSystem system() {
        WatcherSystem s;
        // TMUX is set so that a test can see it being removed from the child's environment.
        s.env = platform::Environment(std::vector<platform::EnvVar>{
            {"HOME", "/home/ann"}, {"PATH", "/usr/bin:/bin"}, {"TMUX", "x"}});
        s.pid = 4242;
        s.clock.steady_now = [this] { return steady; };
        s.clock.system_now = [] { return std::chrono::system_clock::time_point(0s); };
        // Records the delay in whole seconds and returns at once, without moving the steady clock.
        s.clock.sleep = [this](std::chrono::milliseconds d) {
            sleeps.push_back(static_cast<int>(d.count() / 1000));
        };
        // No file of this name is created; the path only tells the watcher which folder holds the
        // runtime.
        s.executable_path = [this] { return Result<fs::path>(install.path / "corvane-desktop"); };
        s.spawn = [this](platform::Command command) -> Result<platform::Child> {
            commands.push_back(command);
            const int code = codes.at(commands.size() - 1);
            steady += std::chrono::seconds(run_seconds);
            // Only the program and its arguments are swapped. The environment and the standard
            // streams stay as the watcher set them, which is how the echoed text ends up in its
            // log.
            command.program = "/bin/sh";
            command.args = {"-c", "echo runtime-output; exit " + std::to_string(code)};
            return platform::spawn(std::move(command));
        };
        return s;
    }

    int run() {
        return run_login_startup_watcher({"--watcher", "--corvane-home", home.path.string()},
                                         system());
    }
    std::string log() { return read_text(home.path / "logs" / "login-startup.log"); }
};

TEST(Watcher, CleanExitEndsAfterOneRun) {
    ScriptedWatcher w;
    w.codes = {0};
    EXPECT_EQ(w.run(), 0);
    EXPECT_TRUE(w.sleeps.empty());
    const std::string log = w.log();
    EXPECT_NE(log.find("Z started the watcher (process "), std::string::npos) << log;
    EXPECT_NE(log.find("runtime-output\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Z the watcher exited with code 0; login startup ends\n"), std::string::npos)
        << log;

    struct stat info {};
    ASSERT_EQ(::stat((w.home.path / "logs").c_str(), &info), 0);
    // The folder for the logs did not exist, so this is the mode the watcher gave it.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    ASSERT_EQ(w.commands.size(), 1u);
    const auto& command = w.commands[0];
    EXPECT_EQ(command.program, (w.install.path / "corvane-node").string());
    EXPECT_EQ(command.args,
              (std::vector<std::string>{
                  (w.install.path / "runtime" / "corvane" / "bin" / "corvane.js").string(),
                  "start", "--foreground"}));
    const auto env = platform::effective_environment(command);
    EXPECT_EQ(env.get("CORVANE_HOME"), w.home.path.string());
    EXPECT_EQ(env.get("CORVANE_LOGIN_TASK_PID"), "4242");
    EXPECT_EQ(env.get("TMUX"), std::nullopt);
    ASSERT_TRUE(env.get("PATH"));
    // rfind with position 0 can only match at the start, so this checks that the install folder is
    // the first entry in PATH.
    EXPECT_EQ(env.get("PATH")->rfind(w.install.path.string() + ":", 0), 0u) << *env.get("PATH");
    EXPECT_EQ(command.in.kind, platform::Stdio::Kind::Null);
}

TEST(Watcher, FailuresBackOffUntilCleanExit) {
    ScriptedWatcher w;
    w.codes = {1, 1, 75, 1, 0};
    EXPECT_EQ(w.run(), 0);
    // Four sleeps lie between five runs: 10, then doubled to 20, then 1 for code 75, which also
    // resets the back-off, so the next failure waits 10 again. The final 0 ends the loop without a
    // sleep.
    EXPECT_EQ(w.sleeps, (std::vector<int>{10, 20, 1, 10}));
    const std::string log = w.log();
    EXPECT_NE(log.find("the watcher exited with code 1; it starts again in 10 seconds\n"),
              std::string::npos);
    EXPECT_NE(log.find("the watcher exited with code 75; it starts again in 1 seconds\n"),
              std::string::npos);
}

TEST(Watcher, SignalledChildIsRestarted) {
    ScriptedWatcher w;
    w.codes = {0};
    auto system = w.system();
    int starts = 0;
    system.spawn = [&](platform::Command command) -> Result<platform::Child> {
        command.program = "/bin/sh";
        // $$ is the shell's own process id, so the first child dies from SIGKILL and is reported
        // as 128 + 9 = 137. The second exits cleanly and ends the watcher.
        command.args = {"-c", ++starts == 1 ? "kill -9 $$" : "exit 0"};
        return platform::spawn(std::move(command));
    };
    EXPECT_EQ(run_login_startup_watcher({"--watcher", "--corvane-home", w.home.path.string()},
                                        system),
              0);
    EXPECT_EQ(starts, 2);
    EXPECT_NE(w.log().find("the watcher exited with code 137; it starts again in 10 seconds\n"),
              std::string::npos)
        << w.log();
}

TEST(Watcher, DesiredStateStoppedEndsWhateverTheCode) {
    ScriptedWatcher w;
    w.codes = {3};
    // Code 3 would normally lead to a restart. With this file in place the watcher ends after the
    // first run and returns 0, not the child's code.
    write_text(w.home.path / "state" / "watcher-desired.json", R"({"state":"stopped"})");
    EXPECT_EQ(w.run(), 0);
    EXPECT_NE(w.log().find("the watcher exited with code 3; login startup ends\n"),
              std::string::npos);
}

TEST(Watcher, MissingRuntimeFileIsFatal) {
    ScriptedWatcher w;
    w.codes = {1};
    fs::remove(w.install.path / "runtime" / "manifest.json");
    // A folder of the same name shows that it is not enough for the path to exist. The check comes
    // before any start, so no command is recorded.
    fs::create_directory(w.install.path / "runtime" / "manifest.json");
    EXPECT_EQ(w.run(), 1);
    EXPECT_TRUE(w.commands.empty());
    EXPECT_NE(w.log().find("the watcher could not start, so login startup ends: Corvane's bundled "
                           "runtime is missing. Reinstall the complete app, or set CORVANE_BIN "
                           "for source development.\n"),
              std::string::npos)
        << w.log();
}

TEST(Watcher, SpawnFailureAndMissingExecutableAreFatal) {
    ScriptedWatcher w;
    auto system = w.system();
    // A start that fails outright is not retried with back-off; the watcher returns 1 after
    // logging the reason.
    system.spawn = [](platform::Command) -> Result<platform::Child> {
        return fail("No such file or directory");
    };
    EXPECT_EQ(run_login_startup_watcher({"--watcher", "--corvane-home", w.home.path.string()},
                                        system),
              1);
    EXPECT_NE(w.log().find("login startup ends: No such file or directory\n"), std::string::npos);

    // A bare file name has no folder part in which to look for the runtime. This second run uses
    // the same home, so its line is added to the same log.
    system.executable_path = [] { return Result<fs::path>(fs::path("corvane-desktop")); };
    EXPECT_EQ(run_login_startup_watcher({"--watcher", "--corvane-home", w.home.path.string()},
                                        system),
              1);
    EXPECT_NE(w.log().find("login startup ends: the app executable directory is unavailable\n"),
              std::string::npos)
        << w.log();
}

// A runtime that does not end on SIGTERM is killed with its process group
// once the grace period has passed; what it started goes with it.
TEST(Watcher, AnEndingSignalEndsARuntimeThatHoldsOutWithItsGroup) {
    ScriptedWatcher w;
    // The signal is caught as the watcher's own program catches it.
    const auto signals = platform::catch_ending_signals();
    ASSERT_TRUE(signals) << signals.error();
    (void)platform::take_caught_signals(*signals);
    const fs::path helper = w.home.path / "helper";
    auto system = w.system();
    system.ending_signals = *signals;
    system.stop_grace = 100ms;
    system.spawn = [&](platform::Command command) -> Result<platform::Child> {
        // The shell ignores SIGTERM, and the sleep it starts inherits that, so only a SIGKILL to
        // the whole group ends both. The id of the sleep goes into the helper file before the
        // shell waits.
        command.program = "/bin/sh";
        command.args = {"-c", "trap '' TERM; sleep 600 & echo $! > '" + helper.string() +
                                  "'; wait"};
        auto child = platform::spawn(std::move(command));
        // Caught once the runtime holds out.
        if (child && test::wait_for([&] { return !read_text(helper).empty(); })) {
            ::kill(::getpid(), SIGTERM);
        }
        return child;
    };
    // The watcher's result names the signal it caught, 128 + 15 = 143, while the log line gives
    // the child's end by SIGKILL, 128 + 9 = 137.
    EXPECT_EQ(run_login_startup_watcher({"--watcher", "--corvane-home", w.home.path.string()},
                                        system),
              128 + SIGTERM);
    const pid_t sleeper = std::stoi(read_text(helper));
    // The sleep is the shell's child, not this program's, so its end cannot be collected with
    // waitpid and is polled for instead.
    EXPECT_TRUE(test::wait_for([&] { return !test::process_alive(sleeper); }));
    EXPECT_NE(w.log().find("the watcher was stopped on SIGTERM (code 137); login startup ends\n"),
              std::string::npos)
        << w.log();
}

TEST(Watcher, NoHomeWritesNothing) {
    ScriptedWatcher w;
    auto system = w.system();
    // With neither an option nor a HOME there is no home folder, so the watcher returns 1 before
    // any start.
    system.env = platform::Environment();
    EXPECT_EQ(run_login_startup_watcher({"--watcher"}, system), 1);
    EXPECT_TRUE(w.commands.empty());
}

TEST(Watcher, RunsWithoutLogWhenLogsCannotBeMade) {
    ScriptedWatcher w;
    w.codes = {0};
    // A regular file in this place makes it impossible to create the folder. The runtime still
    // runs, with its output discarded.
    write_text(w.home.path / "logs", "a file where the folder should be");
    EXPECT_EQ(w.run(), 0);
    EXPECT_EQ(w.commands.size(), 1u);
    EXPECT_EQ(w.commands[0].out.kind, platform::Stdio::Kind::Null);
}

}  // namespace
}  // namespace corvane::shell
