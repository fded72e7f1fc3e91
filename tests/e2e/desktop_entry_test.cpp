// The desktop entry that makes the program the handler of corvane:// links:
// it validates, `cmake --install` puts it where the desktop finds it, and the
// registration of an install folder makes a corvane:// link start that
// folder's program with the link.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

const fs::path kSource = CORVANE_SOURCE_DIR;
constexpr const char* kEntry = "app.corvane.desktop.desktop";

std::string file_text(const fs::path& path) {
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

class DesktopEntry : public testing::Test {
protected:
    void SetUp() override {
        for (const char* folder : {"home", "config", "share"})
            fs::create_directories(dir.path / folder);
    }

    // A user whose only data folder is `share` (by default the temporary one).
    [[nodiscard]] Env user(std::optional<fs::path> share = {}) const {
        return {{"HOME", (dir.path / "home").string()},
                {"XDG_CONFIG_HOME", (dir.path / "config").string()},
                {"XDG_DATA_HOME", share.value_or(dir.path / "share").string()},
                {"XDG_DATA_DIRS", (dir.path / "no-system-data").string()},
                {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                {"DISPLAY", std::nullopt}};
    }

    // `path_first`: a folder put before the others on PATH.
    [[nodiscard]] RunResult scheme_handlers(std::optional<fs::path> share = {},
                                            std::optional<fs::path> path_first = {}) const {
        Env env = user(std::move(share));
        if (path_first) {
            const char* path = std::getenv("PATH");
            env.emplace_back("PATH", path_first->string() + ":" + (path ? path : ""));
        }
        return run_program("gio", {"mime", "x-scheme-handler/corvane"}, env);
    }

    TempDir dir;
};

TEST_F(DesktopEntry, TheShippedEntryValidates) {
    const RunResult result =
        run_program("desktop-file-validate", {(kSource / "data" / kEntry).string()});
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(result.out + result.err, "");
}

TEST_F(DesktopEntry, InstallPutsItWhereTheDesktopFindsTheSchemeHandler) {
    const fs::path build = fs::path(CORVANE_BINARY_PATH).parent_path();
    const RunResult installed = run_program(
        "cmake", {"--install", build.string(), "--prefix", (dir.path / "prefix").string()});
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
    const fs::path share = dir.path / "prefix" / "share";
    EXPECT_TRUE(fs::exists(share / "icons/hicolor/scalable/apps/app.corvane.desktop.svg"));
    EXPECT_TRUE(fs::exists(dir.path / "prefix/bin/corvane-desktop"));
    const std::string entry = file_text(share / "applications" / kEntry);
    for (const char* line :
         {"Exec=corvane-desktop %u\n", "MimeType=x-scheme-handler/corvane;\n",
          "Icon=app.corvane.desktop\n", "StartupWMClass=app.corvane.desktop\n"}) {
        EXPECT_NE(entry.find(line), std::string::npos) << line;
    }

    // The desktop lists the entry once its program is found on PATH.
    const RunResult handlers = scheme_handlers(share, dir.path / "prefix" / "bin");
    EXPECT_EQ(handlers.exit_code, 0) << handlers.err;
    EXPECT_NE(handlers.out.find("Registered applications:\n\tapp.corvane.desktop.desktop\n"),
              std::string::npos)
        << handlers.out;
}

TEST_F(DesktopEntry, RegisteringAnInstallFolderMakesItTheHandlerOfLinks) {
    // A stand-in program that records its arguments, in a folder whose path
    // holds a space.
    const fs::path install = dir.path / "my install";
    const fs::path seen = dir.path / "arguments";
    fs::create_directories(install);
    std::ofstream(install / "corvane-desktop")
        << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << seen.string() << ".new' && mv '"
        << seen.string() << ".new' '" << seen.string() << "'\n";
    fs::permissions(install / "corvane-desktop", fs::perms::owner_all);

    const RunResult registered = run_program(
        "bash", {(kSource / "scripts/register-desktop-entry").string(), install.string()}, user());
    ASSERT_EQ(registered.exit_code, 0) << registered.out << registered.err;
    const fs::path entry = dir.path / "share/applications" / kEntry;
    EXPECT_NE(file_text(entry).find("Exec=\"" + install.string() + "/corvane-desktop\" %u\n"),
              std::string::npos)
        << file_text(entry);
    EXPECT_EQ(run_program("desktop-file-validate", {entry.string()}).exit_code, 0);
    EXPECT_NE(
        scheme_handlers().out.find(
            "Default application for “x-scheme-handler/corvane”: app.corvane.desktop.desktop"),
        std::string::npos)
        << scheme_handlers().out;

    // Opening a link with the desktop's handler starts the registered program with it.
    const std::string link = "corvane://open?place=%2F%3Fpane%3Dx";
    const RunResult opened = run_program("dbus-run-session", {"--", "gio", "open", link}, user());
    EXPECT_EQ(opened.exit_code, 0) << opened.err;
    EXPECT_TRUE(wait_for([&] { return fs::exists(seen); }));
    EXPECT_EQ(file_text(seen), link + "\n");
}

}  // namespace
}  // namespace corvane::test
