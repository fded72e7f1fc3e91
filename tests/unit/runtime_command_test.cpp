/*
 * Checks how the viewer picks the command that starts its runtime. A given value is a development
 * runtime, turned into a program and arguments from its text alone; without one, the installed
 * program, script and manifest must be on disk. The fixture builds that layout in a fresh
 * temporary folder for each test, and the tests remove, replace or link single files and expect
 * one fixed error text. The last test calls the path and check steps directly, without the
 * resolver.
 */
#include "viewer/runtime_command.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

namespace corvane::viewer {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMissing =
    "Corvane's bundled runtime is missing. Reinstall the complete app, or set CORVANE_BIN for "
    "source development.";

// Gives success a text of its own, so an unexpected success shows as a readable mismatch instead
// of a read of an absent error.
template <class T>
std::string error_of(const Result<T>& result) {
    return result ? "(no error)" : result.error();
}

// A development runtime is never looked up on disk, so these folders do not exist.
const fs::path kNowhere = "/nonexistent/corvane-test";

TEST(RuntimeCommand, DevelopmentRuntime) {
    struct Case {
        std::string bin;
        std::string program;
        std::vector<fs::path> args;
    };
    // The last path component decides: a stem followed by exactly .js runs under node with the
    // path as its one argument, and anything else is run itself without arguments. So /dev/.js,
    // which has no stem, is a program, and so is /dev/viewer.js/.. because its last component is
    // the two dots.
    const Case cases[] = {
        {"/dev/corvane/bin/corvane.js", "node", {"/dev/corvane/bin/corvane.js"}},
        {"viewer.js", "node", {"viewer.js"}},
        // Trailing separators and "." components are not part of the name.
        {"/dev/viewer.js/", "node", {"/dev/viewer.js/"}},
        {"/dev/viewer.js/.", "node", {"/dev/viewer.js/."}},
        // Raw bytes are taken as they are.
        {"/dev/\xff.js", "node", {"/dev/\xff.js"}},
        // A verbatim script path loses its prefix; a verbatim program keeps it.
        {R"(\\?\C:\dev\tool.js)", "node", {R"(C:\dev\tool.js)"}},
        {R"(\\?\C:\dev\corvane-node)", R"(\\?\C:\dev\corvane-node)", {}},
        // Not scripts: the value is the program.
        {"/dev/viewer.JS", "/dev/viewer.JS", {}},
        {"/dev/.js", "/dev/.js", {}},
        {"/dev/viewer.jsx", "/dev/viewer.jsx", {}},
        {"/dev/viewer.js/..", "/dev/viewer.js/..", {}},
        {"/dev/corvane-node", "/dev/corvane-node", {}},
        {"/", "/", {}},
    };
    for (const auto& c : cases) {
        const auto command = resolve_viewer_runtime_command(kNowhere, kNowhere, c.bin);
        ASSERT_TRUE(command) << c.bin;
        EXPECT_EQ(command->program, c.program) << c.bin;
        // Path equality does not normalize, so an argument that lost its trailing slash or dot
        // would fail here.
        EXPECT_EQ(command->args, c.args) << c.bin;
        EXPECT_FALSE(command->installed) << c.bin;
    }
}

class InstalledRuntime : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "corvane-runtime-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place, so root_ can be taken from the
        // buffer only after this call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        resources_ = root_ / "resources";
        bin_ = root_ / "bin";
        fs::create_directories(resources_ / "runtime/corvane/bin");
        fs::create_directories(bin_);
    }
    void TearDown() override { fs::remove_all(root_); }

    static void touch(const fs::path& file) { std::ofstream(file) << "x"; }

    // Relies on the folders from SetUp, since opening a stream creates no parents. Calling it
    // again restores a removed file.
    void make_complete_layout() {
        touch(bin_ / "corvane-node");
        touch(resources_ / "runtime/corvane/bin/corvane.js");
        touch(resources_ / "runtime/manifest.json");
    }

    Result<RuntimeCommand> resolve(std::optional<std::string> bin = std::nullopt) {
        return resolve_viewer_runtime_command(resources_, bin_, bin);
    }

    fs::path root_, resources_, bin_;
};

TEST_F(InstalledRuntime, CompleteLayoutIsUsed) {
    make_complete_layout();
    for (const auto& bin : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        const auto command = resolve(bin);
        ASSERT_TRUE(command) << command.error();
        EXPECT_EQ(command->program, bin_ / "corvane-node");
        EXPECT_EQ(command->args,
                  std::vector<fs::path>{resources_ / "runtime/corvane/bin/corvane.js"});
        EXPECT_TRUE(command->installed);
    }
}

TEST_F(InstalledRuntime, MissingOrNonRegularFileIsAnError) {
    const std::vector<fs::path> files = {bin_ / "corvane-node",
                                         resources_ / "runtime/corvane/bin/corvane.js",
                                         resources_ / "runtime/manifest.json"};
    EXPECT_EQ(error_of(resolve()), kMissing) << "empty folders";
    for (const auto& missing : files) {
        // Rebuilding in each round leaves exactly one file missing at a time.
        make_complete_layout();
        fs::remove(missing);
        EXPECT_EQ(error_of(resolve()), kMissing) << "missing " << missing;
        // A folder of the same name is no file either.
        fs::create_directory(missing);
        EXPECT_EQ(error_of(resolve()), kMissing) << "folder " << missing;
        // The folder must go, or the next round could not create the file in its place.
        fs::remove(missing);
    }
}

TEST_F(InstalledRuntime, LinksAreFollowed) {
    make_complete_layout();
    const fs::path manifest = resources_ / "runtime/manifest.json";
    fs::rename(manifest, root_ / "real-manifest.json");
    fs::create_symlink(root_ / "real-manifest.json", manifest);
    EXPECT_TRUE(resolve());

    // Only the target goes and the link stays, so the check has to look through the link to
    // notice.
    fs::remove(root_ / "real-manifest.json");
    EXPECT_EQ(error_of(resolve()), kMissing) << "dangling link";
}

TEST_F(InstalledRuntime, CheckUsesTheGivenFolders) {
    // The watcher checks a layout whose resource folder is the executable folder.
    const auto paths = installed_runtime_paths(bin_, bin_);
    EXPECT_EQ(paths.program, bin_ / "corvane-node");
    EXPECT_EQ(paths.script, bin_ / "runtime/corvane/bin/corvane.js");
    EXPECT_EQ(paths.manifest, bin_ / "runtime/manifest.json");
    EXPECT_EQ(error_of(check_installed_runtime(paths)), kMissing);

    fs::create_directories(bin_ / "runtime/corvane/bin");
    for (const auto* file : {&paths.program, &paths.script, &paths.manifest}) touch(*file);
    EXPECT_TRUE(check_installed_runtime(paths));
}

}  // namespace
}  // namespace corvane::viewer
