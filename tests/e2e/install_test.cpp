// An installed program with the stand-in viewer laid out beside it by
// scripts/install-stand-in: the command on PATH (the launcher) finds the
// program in its own folder, the program finds that runtime and runs it, and
// a viewer already beside the program is kept; and what the install, the
// stand-in's layout and the registration for the user make is writable by
// its owner only, whatever the umask.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "common/json.h"
#include "support/install_fixture.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/viewer_record.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = CORVANE_SOURCE_DIR;

std::string file_text(const fs::path& path) {
    std::ostringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

RunResult install_stand_in(const fs::path& folder) {
    return run_program("bash", {(kSource / "scripts/install-stand-in").string(), folder.string()});
}

// Runs `command` as a child under the umask `mask`; this process keeps its own.
RunResult run_under_umask(
    const std::string& mask, const std::vector<std::string>& command,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& env = {}) {
    std::vector<std::string> args{"-c", "umask " + mask + " && exec \"$@\"", "sh"};
    args.insert(args.end(), command.begin(), command.end());
    return run_program("sh", args, env);
}

// Every folder and file under `root` (links, and the folders `kept` that were
// there before, skipped), by path relative to it, whose mode is not the one
// wanted: 0755 for folders and for the `programs`, 0644 for other files.
// `visited` collects the paths looked at.
std::vector<std::string> wrong_modes(const fs::path& root, const std::set<fs::path>& programs,
                                     const std::set<fs::path>& kept, std::set<fs::path>& visited) {
    std::vector<std::string> wrong;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const fs::path relative = entry.path().lexically_relative(root);
        if (entry.is_symlink() || kept.contains(relative)) continue;
        visited.insert(relative);
        const mode_t want = entry.is_directory() || programs.contains(relative) ? 0755 : 0644;
        const mode_t mode = mode_of(entry.path());
        if (mode != want) {
            std::ostringstream text;
            text << relative.string() << " is " << std::oct << mode << ", not " << want;
            wrong.push_back(text.str());
        }
    }
    return wrong;
}

TEST(Install, TheInstalledProgramRunsTheStandInLaidOutBesideIt) {
    TempDir dir;
    const fs::path build = fs::path(CORVANE_BINARY_PATH).parent_path();
    const RunResult installed = run_program(
        "cmake", {"--install", build.string(), "--prefix", (dir.path / "prefix").string()});
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
    const fs::path bin = dir.path / "prefix" / "bin";
    const fs::path programs = dir.path / "prefix" / "lib" / "corvane-desktop";
    // Only commands on PATH.
    EXPECT_EQ(names_in(bin), (std::set<std::string>{"corvane-desktop"}));
    EXPECT_EQ(names_in(programs), (std::set<std::string>{program_name(), "page-extension"}));
    EXPECT_EQ(names_in(programs / "page-extension"),
              (std::set<std::string>{"libcorvane-page.so"}));
    const RunResult laid_out = install_stand_in(programs);
    ASSERT_EQ(laid_out.exit_code, 0) << laid_out.err;

    // The watcher, started by the command, runs the installed runtime once;
    // the stand-in ends at once with code 0, and so does the watcher.
    const fs::path record = dir.path / "record.jsonl";
    const RunResult watched = run_program(
        (bin / "corvane-desktop").string(),
        {"--watcher", "--corvane-home", (dir.path / "corvane-home").string()},
        {{"HOME", (dir.path / "home").string()},
         {"CORVANE_HOME", std::nullopt},
         {"FAKE_VIEWER_RECORD", record.string()},
         {"FAKE_VIEWER_EXIT_CODE", "0"}},
        std::nullopt, std::chrono::seconds(60));
    EXPECT_EQ(watched.exit_code, 0) << watched.err;
    const auto starts = read_viewer_events(record, "start");
    ASSERT_EQ(starts.size(), 1u) << file_text(record);
    const auto argv = starts[0]["argv"].get<std::vector<std::string>>();
    ASSERT_EQ(argv.size(), 4u);
    EXPECT_EQ(fs::path(argv[1]), programs / "runtime/corvane/bin/corvane.js");
    EXPECT_EQ(file_text(argv[1]), file_text(kSource / "tests/fake-viewer/corvane.js"));
}

// Under umask 000 an install would otherwise let everyone write its folders
// (and so put a library into page-extension/, which the engine loads), and
// under 077 let no one else run it. Folders that were there before the
// install, the prefix among them, keep their modes.
TEST(Install, WhatItMakesIsWritableByItsOwnerOnlyWhateverTheUmask) {
    const fs::path build = fs::path(CORVANE_BINARY_PATH).parent_path();
    const std::set<fs::path> programs{"bin/corvane-desktop",
                                      "lib/corvane-desktop/" + program_name(),
                                      "lib/corvane-desktop/runtime/corvane/bin/corvane.js"};
    for (const std::string mask : {"000", "077"}) {
        SCOPED_TRACE("umask " + mask);
        TempDir dir;
        const fs::path prefix = dir.path / "prefix";
        fs::create_directories(prefix / "share");
        fs::permissions(prefix, fs::perms::owner_all);
        fs::permissions(prefix / "share", fs::perms::owner_all | fs::perms::group_all);

        const RunResult installed = run_under_umask(
            mask, {"cmake", "--install", build.string(), "--prefix", prefix.string()});
        ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
        const RunResult laid_out =
            run_under_umask(mask, {"bash", (kSource / "scripts/install-stand-in").string(),
                                   (prefix / "lib/corvane-desktop").string()});
        ASSERT_EQ(laid_out.exit_code, 0) << laid_out.err;
        // The registration that `bash scripts/run` makes for the user, here
        // of the installed command.
        const fs::path user = dir.path / "user";
        const RunResult registered =
            run_under_umask(mask,
                            {"bash", (kSource / "scripts/register-desktop-entry").string(),
                             (prefix / "bin").string()},
                            {{"HOME", (user / "home").string()},
                             {"XDG_CONFIG_HOME", (user / "config").string()},
                             {"XDG_DATA_HOME", (user / "share").string()},
                             {"XDG_DATA_DIRS", (dir.path / "no-system-data").string()},
                             {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                             {"DISPLAY", std::nullopt}});
        ASSERT_EQ(registered.exit_code, 0) << registered.out << registered.err;

        std::set<fs::path> visited;
        EXPECT_EQ(wrong_modes(prefix, programs, {"share"}, visited), std::vector<std::string>{});
        EXPECT_EQ(mode_of(prefix), 0700u);
        EXPECT_EQ(mode_of(prefix / "share"), 0770u);
        for (const char* made :
             {"lib/corvane-desktop/page-extension/libcorvane-page.so",
              "share/applications/app.corvane.desktop.desktop", "share/applications/mimeinfo.cache",
              "share/icons/hicolor/scalable/apps/app.corvane.desktop.svg",
              "lib/corvane-desktop/runtime/manifest.json"})
            EXPECT_TRUE(visited.contains(made)) << made;
        std::set<fs::path> registered_files;
        EXPECT_EQ(wrong_modes(user / "share", {}, {}, registered_files),
                  std::vector<std::string>{});
        for (const char* made :
             {"applications/app.corvane.desktop.desktop", "applications/mimeinfo.cache",
              "icons/hicolor/scalable/apps/app.corvane.desktop.svg"})
            EXPECT_TRUE(registered_files.contains(made)) << made;
        // GLib keeps the user's configuration private (0700, 0600).
        for (const fs::path& own : {user / "config", user / "config/mimeapps.list"})
            EXPECT_EQ(mode_of(own) & 077, 0u) << own;
    }
}

TEST(Install, AViewerAlreadyBesideTheProgramIsKept) {
    TempDir dir;
    std::ofstream(dir.path / "corvane-node") << "the viewer's own runtime program\n";
    fs::create_directories(dir.path / "runtime");
    std::ofstream(dir.path / "runtime" / "manifest.json") << R"({"viewer":"real"})";

    const RunResult laid_out = install_stand_in(dir.path);
    EXPECT_EQ(laid_out.exit_code, 0) << laid_out.err;
    EXPECT_EQ(file_text(dir.path / "corvane-node"), "the viewer's own runtime program\n");
    EXPECT_EQ(file_text(dir.path / "runtime" / "manifest.json"), R"({"viewer":"real"})");
    EXPECT_EQ(names_in(dir.path / "runtime"), (std::set<std::string>{"manifest.json"}));
}

}  // namespace
}  // namespace corvane::test
