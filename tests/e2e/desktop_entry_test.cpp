// The desktop entry that makes the program the handler of corvane:// links:
// it validates, `cmake --install` puts it where the desktop finds it, and the
// registration of an install folder makes a corvane:// link start that
// folder's program with the link.
#include <gtest/gtest.h>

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
// A desktop session's PATH without the user's own folders.
constexpr const char* kSystemPath = "/usr/bin:/bin";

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

    [[nodiscard]] RunResult scheme_handlers(std::optional<fs::path> share = {}) const {
        return run_program("gio", {"mime", "x-scheme-handler/corvane"}, user(std::move(share)));
    }

    // `cmake --install` of the tests' build.
    static RunResult install_into(const fs::path& prefix) {
        const fs::path build = fs::path(CORVANE_BINARY_PATH).parent_path();
        return run_program("cmake", {"--install", build.string(), "--prefix", prefix.string()});
    }

    // A stand-in program at `program` that writes its arguments to `seen`,
    // one a line.
    static void write_recorder(const fs::path& program, const fs::path& seen) {
        fs::create_directories(program.parent_path());
        fs::remove(program);
        std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << seen.string()
                               << ".new' && mv '" << seen.string() << ".new' '" << seen.string()
                               << "'\n";
        fs::permissions(program, fs::perms::owner_all);
    }

    TempDir dir;
};

TEST_F(DesktopEntry, TheShippedEntryValidates) {
    const RunResult result =
        run_program("desktop-file-validate", {(kSource / "data" / kEntry).string()});
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(result.out + result.err, "");
}

// The installed entry runs the installed program by its absolute path, so
// that a desktop session whose PATH lacks the prefix's bin folder (one that
// began before ~/.local/bin existed) still opens links with it.
TEST_F(DesktopEntry, InstallPutsItWhereTheDesktopFindsTheSchemeHandler) {
    const fs::path prefix = dir.path / "prefix";
    const RunResult installed = install_into(prefix);
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
    const fs::path share = prefix / "share";
    const fs::path program = prefix / "bin" / "corvane-desktop";
    EXPECT_TRUE(fs::exists(share / "icons/hicolor/scalable/apps/app.corvane.desktop.svg"));
    EXPECT_TRUE(fs::exists(program));
    const fs::path entry = share / "applications" / kEntry;
    const std::string text = file_text(entry);
    for (const std::string& line :
         {"Exec=\"" + program.string() + "\" %u\n", std::string("MimeType=x-scheme-handler/corvane;\n"),
          std::string("Icon=app.corvane.desktop\n"), std::string("StartupWMClass=app.corvane.desktop\n")}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    }
    const RunResult valid = run_program("desktop-file-validate", {entry.string()});
    EXPECT_EQ(valid.exit_code, 0) << valid.out << valid.err;

    // The desktop lists the entry with the system's PATH alone.
    Env env = user(share);
    env.emplace_back("PATH", kSystemPath);
    const RunResult handlers = run_program("gio", {"mime", "x-scheme-handler/corvane"}, env);
    EXPECT_EQ(handlers.exit_code, 0) << handlers.err;
    EXPECT_NE(handlers.out.find("Registered applications:\n\tapp.corvane.desktop.desktop\n"),
              std::string::npos)
        << handlers.out;

    // A link opened there starts the installed program with it (here a
    // stand-in put in its place, which records its arguments).
    const fs::path seen = dir.path / "arguments";
    write_recorder(program, seen);
    ASSERT_EQ(run_program("gio", {"mime", "x-scheme-handler/corvane", kEntry}, env).exit_code, 0);
    const std::string link = "corvane://open?place=%2F%3Fsession%3Dabc";
    const RunResult opened = run_program("dbus-run-session", {"--", "gio", "open", link}, env);
    EXPECT_EQ(opened.exit_code, 0) << opened.err;
    EXPECT_TRUE(wait_for([&] { return fs::exists(seen); }));
    EXPECT_EQ(file_text(seen), link + "\n");
}

TEST_F(DesktopEntry, RegisteringAnInstallFolderMakesItTheHandlerOfLinks) {
    // A stand-in program that records its arguments, in a folder whose path
    // holds a space.
    const fs::path install = dir.path / "my install";
    const fs::path seen = dir.path / "arguments";
    write_recorder(install / "corvane-desktop", seen);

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

// What `bash scripts/run` does with the entry (its registration step, run
// here alone): it registers its own copy for the user unless a program is
// installed, whose entry it then leaves as it is, saying where links go.
TEST_F(DesktopEntry, RunRegistersItsCopyOnlyWhereNoProgramIsInstalled) {
    const fs::path home = dir.path / "home";
    const fs::path entry = home / ".local/share/applications" / kEntry;
    const fs::path copy = dir.path / "clone/build/install";
    write_recorder(copy / "corvane-desktop", dir.path / "arguments");
    const Env env = {{"HOME", home.string()},
                     {"XDG_CONFIG_HOME", std::nullopt},
                     {"XDG_DATA_HOME", std::nullopt},
                     {"XDG_DATA_DIRS", (dir.path / "no-system-data").string()},
                     {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                     {"DISPLAY", std::nullopt}};
    const auto run_registration = [&] {
        return run_program("bash",
                           {(kSource / "scripts/register-desktop-entry").string(),
                            "--unless-installed", copy.string()},
                           env);
    };
    const std::string copy_exec = "Exec=\"" + (copy / "corvane-desktop").string() + "\" %u\n";

    // No program installed: the copy is registered, and again on the next run.
    for (int run = 0; run < 2; ++run) {
        const RunResult registered = run_registration();
        ASSERT_EQ(registered.exit_code, 0) << registered.err;
        EXPECT_EQ(registered.out, "");
        EXPECT_NE(file_text(entry).find(copy_exec), std::string::npos) << file_text(entry);
    }

    // Installed as README.md's Install section does, into ~/.local.
    const RunResult installed = install_into(home / ".local");
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
    const std::string installed_entry = file_text(entry);
    const fs::path program = home / ".local/bin/corvane-desktop";
    ASSERT_NE(installed_entry.find("Exec=\"" + program.string() + "\" %u\n"), std::string::npos)
        << installed_entry;
    const RunResult kept = run_registration();
    EXPECT_EQ(kept.exit_code, 0) << kept.err;
    EXPECT_EQ(kept.out,
              "corvane:// links go to the installed program " + program.string() +
                  ", not to this copy\n");
    EXPECT_EQ(file_text(entry), installed_entry);

    // Links reach the installed program (a stand-in in its place) once the
    // clone's build folder is gone.
    fs::remove_all(dir.path / "clone");
    const fs::path seen = dir.path / "installed-arguments";
    write_recorder(program, seen);
    const std::string link = "corvane://open?place=%2F%3Fsession%3Dabc";
    const RunResult opened = run_program("dbus-run-session", {"--", "gio", "open", link}, env);
    EXPECT_EQ(opened.exit_code, 0) << opened.err;
    EXPECT_TRUE(wait_for([&] { return fs::exists(seen); }));
    EXPECT_EQ(file_text(seen), link + "\n");
}

}  // namespace
}  // namespace corvane::test
