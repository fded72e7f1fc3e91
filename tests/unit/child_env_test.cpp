/*
 * Checks what a child process inherits from the shell that launched the viewer. A table of names
 * and prefixes decides which variables are removed. Sanitizing records its changes on a command,
 * and the tests read the outcome back through a lookup that combines those changes with the
 * shell's environment. The last tests cover the search path for the child, built from the
 * program's folder, tool folders under HOME and the shell's own PATH.
 */
#include "viewer/child_env.h"

#include <gtest/gtest.h>

#include <thread>

namespace corvane::viewer {
namespace {

namespace fs = std::filesystem;
using platform::Environment;
using platform::EnvVar;

TEST(LauncherVariables, EmbeddedTable) {
    const auto& table = load_launcher_variables();
    EXPECT_EQ(table.prefixes, (std::vector<std::string>{"CMUX_", "GHOSTTY_"}));
    EXPECT_EQ(table.names.size(), 36u);
    for (const char* name : {"CLAUDECODE", "CLAUDE_CODE_REMOTE_SESSION_ID", "CODEX_THREAD_ID",
                             "CODEX_INTERNAL_ORIGINATOR_OVERRIDE", "AI_AGENT",
                             "CORVANE_SESSION_TOKEN", "TERM_PROGRAM", "STY", "WT_SESSION"}) {
        EXPECT_TRUE(table.names.contains(name)) << name;
    }
}

// The vector gets its full size before any thread starts, so the captured slot references stay
// valid and each thread writes only its own slot. All threads are joined before the slots are
// read. Equal addresses show that every caller received the same table.
TEST(LauncherVariables, LoadedOnceAcrossThreads) {
    std::vector<const LauncherVariables*> seen(4);
    std::vector<std::thread> threads;
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = &load_launcher_variables(); });
    for (auto& thread : threads) thread.join();
    for (const auto* table : seen) EXPECT_EQ(table, &load_launcher_variables());
}

TEST(LauncherVariables, ParsesOnlyWellTypedParts) {
    struct Case {
        std::string json;
        std::vector<std::string> prefixes;
        std::size_t names;
    };
    // Parts of the wrong type are skipped one by one instead of spoiling the whole table. In the
    // first case the number and the null drop out of the prefixes, and the groups g and h merge
    // into the set X, Y, Z, so the repeated X counts once and the total is 3. Text that is not an
    // object with these members gives an empty table.
    const Case cases[] = {
        {R"({"prefixes":["A_",1,null,"B_"],"names":{"g":["X",{},"Y"],"h":["Z","X"]}})",
         {"A_", "B_"},
         3},
        {R"({"prefixes":"A_","names":{"g":"X","h":["Y"]}})", {}, 1},
        {R"({"names":["X"]})", {}, 0},
        {R"(["A_"])", {}, 0},
        {"not json", {}, 0},
    };
    for (const auto& c : cases) {
        const auto table = parse_launcher_variables(c.json);
        EXPECT_EQ(table.prefixes, c.prefixes) << c.json;
        EXPECT_EQ(table.names.size(), c.names) << c.json;
    }
}

TEST(ChildEnvironment, RemovesLauncherVariables) {
    // Matching is exact and case-sensitive: TMUXX is not TMUX_PANE, and Cmux_x does not carry the
    // prefix CMUX_. The name ending in byte 0xFF is not valid UTF-8 and is kept although its
    // prefix matches.
    const Environment shell({
        {"CLAUDECODE", "1"},
        {"TMUX_PANE", "%1"},
        {"CORVANE_SESSION_TOKEN", "secret"},
        {"CMUX_SOCKET_PATH", "/tmp/cmux"},
        {"GHOSTTY_RESOURCES_DIR", "/usr/share/ghostty"},
        {"TMUXX", "kept"},
        {"claudecode", "kept"},
        {"Cmux_x", "kept"},
        {"CMUX_\xff", "kept"},
        {"HOME", "/home/ann"},
    });
    platform::Command command;
    sanitize_child_environment(command, shell);

    for (const char* gone : {"CLAUDECODE", "TMUX_PANE", "CORVANE_SESSION_TOKEN", "CMUX_SOCKET_PATH",
                             "GHOSTTY_RESOURCES_DIR"}) {
        EXPECT_EQ(child_environment_value(command, gone, shell), std::nullopt) << gone;
    }
    for (const char* kept : {"TMUXX", "claudecode", "Cmux_x", "CMUX_\xff"}) {
        EXPECT_EQ(child_environment_value(command, kept, shell), "kept") << kept;
    }
    EXPECT_EQ(child_environment_value(command, "HOME", shell), "/home/ann");
}

TEST(ChildEnvironment, SettlesNodeOptions) {
    // Both names begin with CMUX_, so they must be gone from the child in every case, even where
    // their values decide what NODE_OPTIONS becomes.
    constexpr auto kSaved = "CMUX_ORIGINAL_NODE_OPTIONS";
    constexpr auto kMarker = "CMUX_ORIGINAL_NODE_OPTIONS_PRESENT";
    struct Case {
        std::string label;
        std::vector<EnvVar> vars;
        std::optional<std::string> node_options;
    };
    // The marker decides. Without it the shell's own value stays and the saved one is ignored.
    // With exactly "1" the saved value replaces it, and an empty or absent saved value means
    // removal. Any other marker text, even " 1", also removes the variable. When a name occurs
    // twice in the environment, the later entry counts.
    const Case cases[] = {
        {"no marker", {{kSaved, "--inspect"}}, "--shell"},
        {"marker 1", {{kMarker, "1"}, {kSaved, "--inspect"}}, "--inspect"},
        {"marker 1, empty saved", {{kMarker, "1"}, {kSaved, ""}}, std::nullopt},
        {"marker 1, no saved", {{kMarker, "1"}}, std::nullopt},
        {"marker 0", {{kMarker, "0"}, {kSaved, "--inspect"}}, std::nullopt},
        {"marker with a blank", {{kMarker, " 1"}, {kSaved, "--inspect"}}, std::nullopt},
        {"later marker wins", {{kMarker, "0"}, {kSaved, "--inspect"}, {kMarker, "1"}}, "--inspect"},
    };
    for (const auto& c : cases) {
        auto vars = c.vars;
        // Every case starts with a shell value, so an expected nullopt proves an actual removal
        // and not a variable that was never there.
        vars.push_back({"NODE_OPTIONS", "--shell"});
        const Environment shell(vars);
        platform::Command command;
        sanitize_child_environment(command, shell);
        EXPECT_EQ(child_environment_value(command, "NODE_OPTIONS", shell), c.node_options)
            << c.label;
        EXPECT_EQ(child_environment_value(command, kSaved, shell), std::nullopt) << c.label;
        EXPECT_EQ(child_environment_value(command, kMarker, shell), std::nullopt) << c.label;
    }

    // The saved options apply also when the shell has no NODE_OPTIONS of its own.
    const Environment shell({{kMarker, "1"}, {kSaved, "--inspect"}});
    platform::Command command;
    sanitize_child_environment(command, shell);
    EXPECT_EQ(child_environment_value(command, "NODE_OPTIONS", shell), "--inspect");
}

TEST(ChildEnvironment, ValueFollowsTheLastChange) {
    const Environment shell({{"NODE_OPTIONS", "--shell"}, {"LANG", "C"}});
    platform::Command command;
    // An entry without a value means the variable is removed, so the shell's value must not show
    // through. The entry pushed next overrides that removal because the last change for a name
    // wins. Names with no change fall back to the shell.
    command.env = {{"NODE_OPTIONS", std::nullopt}};
    EXPECT_EQ(child_environment_value(command, "NODE_OPTIONS", shell), std::nullopt);
    command.env.push_back({"NODE_OPTIONS", "--mine"});
    EXPECT_EQ(child_environment_value(command, "NODE_OPTIONS", shell), "--mine");
    EXPECT_EQ(child_environment_value(command, "node_options", shell), std::nullopt);
    EXPECT_EQ(child_environment_value(command, "LANG", shell), "C");
    EXPECT_EQ(child_environment_value(command, "MISSING", shell), std::nullopt);
}

TEST(ChildPath, PushUniquePath) {
    // Repeated slashes, a "." component and a trailing slash do not make a path different, and an
    // empty path is never added. Letter case, a missing leading slash and a parent folder do make
    // it different.
    const std::pair<std::string, bool> cases[] = {
        {"/usr/bin", false}, {"/usr/bin/", false}, {"/usr//bin", false}, {"/usr/./bin", false},
        {"", false},         {"/usr/Bin", true},   {"usr/bin", true},    {"/usr", true},
    };
    for (const auto& [path, added] : cases) {
        std::vector<fs::path> list{"/usr/bin"};
        push_unique_path(list, path);
        EXPECT_EQ(list.size(), added ? 2u : 1u) << path;
    }
}

TEST(ChildPath, BuildsLinuxPath) {
    const fs::path program = "/opt/corvane/corvane-node";
    const std::string tools =
        "/home/ann/.local/bin:/home/ann/.npm-global/bin:/home/ann/.bun/bin:/home/ann/.volta/bin";
    struct Case {
        std::string label;
        fs::path program;
        std::vector<EnvVar> vars;
        std::optional<std::string> path;
    };
    // The order is program folder, HOME tool folders, then PATH, with the first occurrence kept.
    // In "full", /opt/corvane/ and /home/ann/.bun/bin are already listed and the empty parts are
    // dropped, which leaves /usr/bin and /bin at the end. A relative or empty HOME adds nothing,
    // and neither does a program without a folder. A folder containing a colon cannot be written
    // in a colon-separated list, so the whole result is nullopt, as it is when no folder remains.
    const Case cases[] = {
        {"full",
         program,
         {{"HOME", "/home/ann"}, {"PATH", "/opt/corvane/:/usr/bin::/home/ann/.bun/bin:/bin:"}},
         "/opt/corvane:" + tools + ":/usr/bin:/bin"},
        {"no HOME", program, {{"PATH", "/usr/bin"}}, "/opt/corvane:/usr/bin"},
        {"no PATH", program, {{"HOME", "/home/ann/"}}, "/opt/corvane:" + tools},
        {"bare program", "node", {{"PATH", "/usr/bin"}}, "/usr/bin"},
        {"relative HOME", program, {{"HOME", "ann"}, {"PATH", "/bin"}}, "/opt/corvane:/bin"},
        {"empty HOME", program, {{"HOME", ""}}, "/opt/corvane"},
        {"HOME with a colon", program, {{"HOME", "/home/a:b"}, {"PATH", "/bin"}}, std::nullopt},
        {"program folder with a colon", "/opt/a:b/corvane-node", {}, std::nullopt},
        {"nothing to list", "node", {{"PATH", ""}}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(build_child_path(c.program, Environment(c.vars)), c.path) << c.label;
    }
}

}  // namespace
}  // namespace corvane::viewer
