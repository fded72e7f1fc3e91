/*
 * Table tests for functions that treat Windows paths and PATH lists as plain strings, so they give
 * the same results on any platform. The later functions build on the rules of the earlier ones:
 * the PATH for a child process brings together parent folders, joining, comparison and list
 * quoting. Raw string literals keep the backslashes readable.
 */
#include "common/windows_path.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(WindowsPath, SimplifyVerbatimPath) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The prefix is dropped only before a drive letter of either case followed by a colon and a
    // backslash, or before an upper-case UNC, which turns back into two leading backslashes.
    const Case cases[] = {
        {R"(\\?\C:\dev\tool.js)", R"(C:\dev\tool.js)"},
        {R"(\\?\z:\)", R"(z:\)"},
        {R"(\\?\UNC\server\share\dir)", R"(\\server\share\dir)"},
        // Unchanged: no prefix, a bare drive, lower-case unc, a volume, no
        // backslash after the drive, a device path and a POSIX path.
        {R"(C:\dev\tool.js)", R"(C:\dev\tool.js)"},
        {R"(\\?\C:)", R"(\\?\C:)"},
        {R"(\\?\unc\server\share)", R"(\\?\unc\server\share)"},
        {R"(\\?\Volume{0b1c2d3e-0000-0000-0000-000000000000}\dir)",
         R"(\\?\Volume{0b1c2d3e-0000-0000-0000-000000000000}\dir)"},
        {R"(\\?\C:/dev)", R"(\\?\C:/dev)"},
        {R"(\\?\1:\dev)", R"(\\?\1:\dev)"},
        {R"(\\.\C:\dev)", R"(\\.\C:\dev)"},
        {"/home/ann/runtime/corvane/bin/corvane.js", "/home/ann/runtime/corvane/bin/corvane.js"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(simplify_verbatim_path(c.in), c.out) << c.in;
}

TEST(WindowsPath, SplitAndJoinPathLists) {
    using List = std::vector<std::string>;
    EXPECT_EQ(split_windows_path_list(R"(C:\App\;C:\Windows)"),
              (List{R"(C:\App\)", R"(C:\Windows)"}));
    // Empty entries are kept when splitting, including the one after a final semicolon, and an
    // empty list gives a single empty entry.
    EXPECT_EQ(split_windows_path_list("a;;b;"), (List{"a", "", "b", ""}));
    // Quotes hide semicolons and are removed themselves, even when they begin in the middle of an
    // entry.
    EXPECT_EQ(split_windows_path_list(R"("C:\a;b";C:\c)"), (List{R"(C:\a;b)", R"(C:\c)"}));
    EXPECT_EQ(split_windows_path_list(R"(C:\Pro"gram Fi"les)"), (List{R"(C:\Program Files)"}));
    EXPECT_EQ(split_windows_path_list(""), (List{""}));

    EXPECT_EQ(join_windows_path_list({"a", "b"}), "a;b");
    // Only an entry containing a semicolon is quoted. An entry that itself contains a quote cannot
    // be written in this form, so the whole join gives no result.
    EXPECT_EQ(join_windows_path_list({R"(C:\a;b)", "c"}), R"("C:\a;b";c)");
    EXPECT_EQ(join_windows_path_list({}), "");
    EXPECT_EQ(join_windows_path_list({"a", R"(C:\a"b)"}), std::nullopt);
}

TEST(WindowsPath, JoinAndParent) {
    EXPECT_EQ(join_windows_path(R"(C:\Users\ann)", ".local/bin"), R"(C:\Users\ann\.local/bin)");
    EXPECT_EQ(join_windows_path(R"(C:\Users\ann\)", ".bun/bin"), R"(C:\Users\ann\.bun/bin)");
    EXPECT_EQ(join_windows_path("C:/Users/ann/", "x"), "C:/Users/ann/x");
    // A bare drive gets no separator, because C:\x would name the root of the drive and C:x is
    // relative to its current folder.
    EXPECT_EQ(join_windows_path("C:", "x"), "C:x");
    EXPECT_EQ(join_windows_path("", "x"), "x");

    const std::pair<std::string, std::string> parents[] = {
        {R"(C:\App\corvane-node.exe)", R"(C:\App)"},
        {R"(C:\App\\sub\.\x.exe)", R"(C:\App\\sub)"},
        {R"(C:\App\)", R"(C:\)"},
        {R"(C:\x.exe)", R"(C:\)"},
        {R"(\\server\share\x.exe)", R"(\\server\share\)"},
        {"node.exe", ""},
        {R"(C:\)", ""},
        {R"(\\server\share)", ""},
    };
    for (const auto& [path, parent] : parents) {
        EXPECT_EQ(windows_parent_folder(path), parent) << path;
    }
}

TEST(WindowsPath, Equality) {
    struct Case {
        std::string a;
        std::string b;
        bool equal;
    };
    // The kind and number of separators and "." parts make no difference, but letter case does,
    // even for the drive. Paths that start differently stay unequal: absolute against
    // drive-relative, rooted against relative, and a share against a rooted path.
    const Case cases[] = {
        {R"(C:\App)", R"(C:\App\)", true},
        {R"(C:\App\x)", "C:/App/x", true},
        {R"(C:\\App\\\x)", R"(C:\App\x)", true},
        {R"(C:\.\App\.)", R"(C:\App)", true},
        {R"(\\server\share)", "//server/share/", true},
        {R"(C:\App)", R"(c:\App)", false},
        {R"(C:\App)", R"(C:\app)", false},
        {R"(C:\App)", "C:App", false},
        {R"(\App)", "App", false},
        {R"(\\server\share)", R"(\server\share)", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windows_paths_equal(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    }
}

TEST(WindowsPath, BuildChildPath) {
    const std::string program = R"(C:\App\corvane-node.exe)";
    EXPECT_EQ(build_windows_child_path(program, R"(C:\Users\ann)", R"(C:\App\;C:\Windows)"),
              R"(C:\App;C:\Users\ann\.local/bin;C:\Users\ann\.npm-global/bin;)"
              R"(C:\Users\ann\.bun/bin;C:\Users\ann\.volta/bin;C:\Windows)");
    // Without a profile folder only the program's folder and PATH remain;
    // empty entries are dropped.
    EXPECT_EQ(build_windows_child_path(program, std::nullopt, R"(;C:\Windows;;C:\Tools;)"),
              R"(C:\App;C:\Windows;C:\Tools)");
    // The quoted entry is split without its quotes and gets them back on joining, since it
    // contains a semicolon.
    EXPECT_EQ(build_windows_child_path(program, std::nullopt, R"("C:\a;b";C:\Windows)"),
              R"(C:\App;"C:\a;b";C:\Windows)");
    // A quote in the profile folder cannot be put into a list, so there is no result at all.
    EXPECT_EQ(build_windows_child_path(program, R"(C:\Users\a"nn)", R"(C:\Windows)"), std::nullopt);
    // A bare program name has no parent folder, and no empty entry is added in its place.
    EXPECT_EQ(build_windows_child_path("node.exe", std::nullopt, R"(C:\Windows)"), R"(C:\Windows)");
}

}  // namespace
}  // namespace corvane
