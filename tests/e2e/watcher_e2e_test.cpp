// The login-startup watcher on the real binary, with the stand-in viewer as
// the installed runtime.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "common/json.h"
#include "support/viewer_record.h"
#include "support/install_fixture.h"
#include "support/run_process.h"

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
    static const std::regex stamped(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (.*)$)");
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, stamped)) lines.push_back(m[1]);
    }
    return lines;
}

class WatcherE2E : public testing::Test {
protected:
    test::TestInstall install;
    test::TempDir home;
    test::TempDir user;
    fs::path record = home.path / "record.jsonl";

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
    ASSERT_GE(argv.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(argv.end() - 2, argv.end()),
              (std::vector<std::string>{"start", "--foreground"}));
    EXPECT_EQ(fs::path(argv[argv.size() - 3]), install.viewer_script);

    const Json& env = start["env"];
    for (const char* gone : {"TMUX", "CLAUDECODE", "GHOSTTY_RESOURCES_DIR",
                             "CMUX_ORIGINAL_NODE_OPTIONS_PRESENT", "CMUX_ORIGINAL_NODE_OPTIONS"}) {
        EXPECT_FALSE(env.contains(gone)) << gone;
    }
    EXPECT_EQ(env.value("claudecode", ""), "stays");
    EXPECT_EQ(env.value("NODE_OPTIONS", ""), "--no-warnings");
    EXPECT_EQ(env.value("CORVANE_HOME", ""), home.path.string());
    EXPECT_TRUE(std::regex_match(env.value("CORVANE_LOGIN_TASK_PID", ""), std::regex(R"([1-9]\d*)")));
    EXPECT_EQ(env.value("PATH", "").rfind(install.resources.string() + ":", 0), 0u)
        << env.value("PATH", "");
    EXPECT_NE(env.value("PATH", "").find(":/usr/bin:/bin"), std::string::npos);
}

TEST_F(WatcherE2E, DesiredStateStoppedEndsAfterAFailedRun) {
    fs::create_directories(home.path / "state");
    std::ofstream(home.path / "state" / "watcher-desired.json") << R"({"state":"stopped"})";
    const auto result = run_watcher({{"FAKE_VIEWER_EXIT_CODE", "3"}});
    EXPECT_EQ(result.exit_code, 0);
    const auto lines = watcher_lines(log());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "the watcher exited with code 3; login startup ends");
}

TEST_F(WatcherE2E, ExitCode75RestartsAfterOneSecond) {
    const auto result = run_watcher({{"FAKE_VIEWER_EXIT_CODES", "75,0"}});
    EXPECT_EQ(result.exit_code, 0);
    const auto lines = watcher_lines(log());
    ASSERT_EQ(lines.size(), 4u) << log();
    EXPECT_EQ(lines[1], "the watcher exited with code 75; it starts again in 1 seconds");
    EXPECT_EQ(lines[3], "the watcher exited with code 0; login startup ends");
    EXPECT_EQ(test::read_viewer_events(record, "start").size(), 2u);
}

TEST_F(WatcherE2E, MissingManifestIsFatal) {
    fs::remove(install.manifest);
    const auto result = run_watcher({{"FAKE_VIEWER_EXIT_CODE", "0"}});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(watcher_lines(log()),
              (std::vector<std::string>{
                  "the watcher could not start, so login startup ends: Corvane's bundled runtime "
                  "is missing. Reinstall the complete app, or set CORVANE_BIN for source "
                  "development."}));
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(WatcherE2E, NoHomeFolderEndsAtOnceWritingNothing) {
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
