/*
 * Covers the path helpers: the running program's own path, the folder part of a path, and the
 * configuration folder. parent_folder and config_home get their input as arguments, so tables of
 * cases do, and the process's real environment plays no part.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include "platform/files.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

TEST(Paths, ExecutablePathIsThisProgram) {
    auto path = executable_path();
    ASSERT_TRUE(path) << path.error();
    EXPECT_TRUE(path->is_absolute());
    EXPECT_TRUE(platform::is_regular_file(*path));
    // Ties the test to the file name of the test program, which cannot be renamed without changing
    // this line.
    EXPECT_EQ(path->filename(), "corvane_tests");
}

TEST(Paths, ParentFolder) {
    // A bare name, the root and an empty path have no parent, which is told by nullopt, not by an
    // empty path.
    const struct {
        fs::path executable;
        std::optional<fs::path> parent;
    } cases[] = {
        {"/opt/corvane/corvane-desktop", fs::path("/opt/corvane")},
        {"/corvane-desktop", fs::path("/")},
        {"bin/corvane-desktop", fs::path("bin")},
        {"corvane-desktop", std::nullopt},
        {"/", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        EXPECT_EQ(parent_folder(c.executable), c.parent);
    }
}

TEST(Paths, ConfigHome) {
    // XDG_CONFIG_HOME wins if it is absolute. Empty or relative, it counts as unset, and HOME is
    // tried by the same rule.
    const struct {
        std::vector<EnvVar> vars;
        std::optional<fs::path> expected;
    } cases[] = {
        {{{"XDG_CONFIG_HOME", "/xdg"}, {"HOME", "/home/u"}}, fs::path("/xdg")},
        {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}}, fs::path("/home/u/.config")},
        {{{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/home/u"}}, fs::path("/home/u/.config")},
        {{{"HOME", "/home/u"}}, fs::path("/home/u/.config")},
        {{{"XDG_CONFIG_HOME", "/xdg"}}, fs::path("/xdg")},
        {{{"HOME", ""}}, std::nullopt},
        {{{"HOME", "relative"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        const Environment env(c.vars);
        SCOPED_TRACE(env.to_entries().empty() ? "(empty)" : env.to_entries().front());
        EXPECT_EQ(config_home(env), c.expected);
    }
}

}  // namespace
}  // namespace corvane::platform
