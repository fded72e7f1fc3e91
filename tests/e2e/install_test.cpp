// An installed program with the stand-in viewer laid out beside it by
// scripts/install-stand-in: the command on PATH (the launcher) finds the
// program in its own folder, the program finds that runtime and runs it, and
// a viewer already beside the program is kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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
