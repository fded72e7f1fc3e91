// The real program and its page extension: an install whose extension the
// engine could not use (missing, no library, a library without the
// engine's entry) makes the program say which file and why on one line and
// end before its window, starting nothing that outlives it; a good one is
// looked at and let go, so that only the web processes keep it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "framework/gtk/page_process/messages.h"
#include "gtk_harness.h"
#include "program_fixture.h"
#include "support/install_fixture.h"
#include "support/process_table.h"
#include "support/run_process.h"
#include "support/viewer_record.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

// The code of a windowed start that failed before its window.
constexpr int kStartFailed = 101;

TEST(GtkProgramWithAnUnusablePageExtension, SaysWhyAndEndsBeforeItsWindowLeavingNothing) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> lay;  // over the installed extension
        std::string reason;
    };
    const Case cases[] = {
        {"missing", [](const fs::path& file) { fs::remove(file); }, "it is missing"},
        {"a text file",
         [](const fs::path& file) {
             std::ofstream(file, std::ios::trunc)
                 << "This was the page extension; a note was saved over it by mistake.\n";
         },
         "invalid ELF header"},
        {"a library without the entry",
         [](const fs::path& file) {
             fs::copy_file(CORVANE_NOT_AN_EXTENSION, file, fs::copy_options::overwrite_existing);
         },
         "it has no webkit_web_extension_initialize"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestInstall install;
        const fs::path extension = fs::canonical(install.resources) /
                                   fw::gtk::page_process::kExtensionFolder /
                                   fw::gtk::page_process::kExtensionFile;
        c.lay(extension);
        const fs::path runtime = install.dir.path / "run";
        fs::create_directory(runtime);
        ::chmod(runtime.c_str(), 0700);
        const fs::path record = install.dir.path / "record.jsonl";
        // Everything the run starts inherits the mark.
        const std::string mark = install.dir.path.filename().string();
        struct EndWhatIsLeft {
            std::string entry;
            ~EndWhatIsLeft() {
                for (const auto& process : processes_started_with(entry)) {
                    ::kill(process.pid, SIGKILL);
                }
            }
        } cleanup{"CORVANE_TEST_RUN=" + mark};

        const RunResult run = run_program(install.executable.string(), {},
                                          {{"CORVANE_TEST_RUN", mark},
                                           {"XDG_RUNTIME_DIR", runtime.string()},
                                           {"FAKE_VIEWER_RECORD", record.string()}},
                                          std::nullopt, std::chrono::seconds(60));
        EXPECT_FALSE(run.timed_out) << "the program did not end by itself";
        EXPECT_EQ(run.exit_code, kStartFailed);
        EXPECT_EQ(run.err,
                  "[corvane-desktop] failed to build the Corvane desktop app: the window "
                  "backend could not start: the program's page extension cannot be used: " +
                      extension.string() + ": " + c.reason + "\n");
        EXPECT_TRUE(read_viewer_events(record, "start").empty()) << "the viewer was started";
        std::string left;
        EXPECT_TRUE(eventually([&] {
            left.clear();
            for (const auto& process : processes_started_with(cleanup.entry)) {
                left += std::to_string(process.pid) + " " + process.name + "\n";
            }
            return left.empty();
        })) << "left behind:\n"
            << left;
    }
}

// The program looks at its extension before the window and keeps nothing of
// it; the web process of window main's page has it loaded.
TEST_F(GtkProgram, KeepsItsPageExtensionOutOfItsOwnMemory) {
    start();
    const auto window = shown_window();
    ASSERT_TRUE(window);
    ASSERT_GT(viewer_page_loaded(), 0);
    const std::string file = fw::gtk::page_process::kExtensionFile;
    const pid_t web = child_named(program_pid(), "WebKitWebProc");
    ASSERT_GT(web, 0) << "no web process";
    EXPECT_FALSE(mapped_lines_naming(std::to_string(web), {file}).empty())
        << "the web process has no page extension";
    const auto kept = mapped_lines_naming(std::to_string(program_pid()), {file});
    EXPECT_TRUE(kept.empty()) << kept.front();
    close_and_expect_idle_quit(window->id);
}

}  // namespace
}  // namespace corvane::test
