/*
 * Runs real shell commands through run_program and checks the output, exit code, signal and
 * timeout flag it hands back, and checks that the folder made by TempDir goes away with its
 * contents. The tests share no state; one of them uses a TempDir as the working folder of its
 * program. They need a POSIX shell and its usual tools.
 */
#include "support/run_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "support/temp_dir.h"

namespace corvane::test {
namespace {

TEST(RunProgram, FeedsInputAndCollectsBothOutputs) {
    // More than a pipe holds in both directions, so reading and writing must interleave.
    const std::string input(1 << 20, 'x');
    // cat ends only at end of input, so the pipe must be closed after the last byte or the second
    // command never starts.
    const auto result = run_program("/bin/sh", {"-c", "cat; cat /dev/zero | head -c 200000 >&2; exit 4"},
                                    {}, input);
    EXPECT_EQ(result.out, input);
    EXPECT_EQ(result.err, std::string(200000, '\0'));
    EXPECT_EQ(result.exit_code, 4);
    EXPECT_FALSE(result.signal);
    EXPECT_FALSE(result.timed_out);
}

TEST(RunProgram, EnvironmentFolderAndBase) {
    TempDir dir;
    // A null value takes B out of the base environment, A passes through and C is added.
    const auto result = run_program(
        "sh", {"-c", "pwd; echo \"$A|${B-unset}|$C\""}, {{"B", std::nullopt}, {"C", "set"}},
        std::nullopt, std::chrono::seconds(30), dir.path,
        platform::Environment({{"PATH", "/usr/bin:/bin"}, {"A", "base"}, {"B", "base"}}));
    EXPECT_EQ(result.out, dir.path.string() + "\nbase|unset|set\n");
    EXPECT_EQ(result.exit_code, 0);
}

TEST(RunProgram, InputTheProgramDoesNotReadIsNoFailure) {
    const auto result = run_program("/bin/sh", {"-c", "exec 0<&-; echo closed"}, {},
                                    std::string(1 << 20, 'x'));
    EXPECT_EQ(result.out, "closed\n");
    EXPECT_EQ(result.exit_code, 0);
}

TEST(RunProgram, OutlivingTheTimeoutKillsTheProgramAndWhatItStarted) {
    // The background sleep inherits the output pipe, so killing the shell alone would leave that
    // pipe open for up to 600 seconds.
    const auto result = run_program("/bin/sh", {"-c", "echo before; sleep 600 & wait"}, {},
                                    std::nullopt, std::chrono::milliseconds(200));
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.signal, SIGKILL);
    EXPECT_EQ(result.exit_code, 128 + SIGKILL);
    EXPECT_EQ(result.out, "before\n");
}

TEST(RunProgram, ProgramThatCannotStart) {
    const auto result = run_program("/nonexistent/program", {});
    EXPECT_EQ(result.exit_code, -1);
    EXPECT_FALSE(result.err.empty());
}

TEST(TempDir, IsAFreshFolderRemovedWithItsContents) {
    std::filesystem::path kept;
    {
        TempDir dir;
        kept = dir.path;
        EXPECT_TRUE(std::filesystem::is_directory(dir.path));
        EXPECT_TRUE(std::filesystem::is_empty(dir.path));
        std::filesystem::create_directories(dir.path / "a" / "b");
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace corvane::test
