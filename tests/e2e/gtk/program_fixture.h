#pragma once
// The real program in a temporary install folder, under the test program's
// display, with the stand-in viewer as its runtime.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "platform/process.h"
#include "support/install_fixture.h"
#include "support/temp_dir.h"
#include "x_windows.h"

namespace corvane::test {

// "pid command" lines of the living processes of process group `group`
// (one that has ended and waits to be reaped is not counted).
std::string living_members(pid_t group);

class GtkProgram : public ::testing::Test {
protected:
    // Starts the program in a session of its own, with a runtime folder of
    // its own and the stand-in viewer's switches in `env`, and waits until its
    // viewer listens. Its standard error goes to `err_file` when one is named.
    void start(const std::vector<std::pair<std::string, std::string>>& env = {},
               const std::optional<std::filesystem::path>& err_file = std::nullopt);

    // The whole of a file; empty when it cannot be read.
    static std::string read_file(const std::filesystem::path& path);

    // How many requests for `path` the stand-in viewer saw.
    int requests_for(const std::string& path);

    // A viewer page whose review says it is shown (GET /review-shown), then
    // takes the stand-in's word at GET /decide: "stay" keeps working (and
    // says so, GET /stayed), anything else quits with the work reviewed. It
    // says when it is up (GET /page-ready).
    static constexpr const char* kReviewingPage = R"(<!doctype html><p>viewer</p><script>
window.__corvaneRequestQuit = async function () {
  await fetch("/review-shown");
  const word = await (await fetch("/decide")).text();
  const invoke = window.__CORVANE_SHELL__.core.invoke;
  if (word === "stay") {
    await invoke("desktop_quit_decision", { decision: "cancel", workIds: [] });
    await fetch("/stayed");
    return;
  }
  const status = await invoke("desktop_quit_status");
  await invoke("desktop_quit_decision", { decision: "quit", workIds: status.work });
};
fetch("/page-ready");
</script>)";

    // What the program is started with: this process's environment, its own
    // runtime folder and record, `env`, and without the names in unset_env_.
    platform::Environment program_environment(
        const std::vector<std::pair<std::string, std::string>>& env = {});

    // The program itself, once its launcher (child_) has started it; 0 if it
    // does not come. The launcher stays in the session the test gave it, the
    // program and the web engine's helpers are in a session of their own.
    pid_t program_pid();

    // The mapped window of the program titled `title`, once there is one.
    std::optional<ShownWindow> shown_window(const std::string& title = "Corvane");

    // Waits until window main has asked the viewer for its page; gives the
    // viewer child's process id.
    pid_t viewer_page_loaded();

    // Runs `body` as an async function in the page of window `label` (the
    // program started with FAKE_VIEWER_DRIVER set to driver_) and gives the
    // stand-in's record of it: {ok, value} or {ok: false, error}.
    Json in_page(const std::string& label, const std::string& body);

    // The quit API requests the viewer saw: "METHOD path" and the body, if any.
    std::vector<std::string> quit_requests();

    // Waits for the program's end; afterwards no process of its groups may
    // live on (the web engine's helpers are in the program's).
    void expect_clean_end();

    // Closes window main (the X window `main`) with the viewer idle: the
    // program asks the viewer's status, prepares with no work, and ends with
    // its viewer.
    void close_and_expect_idle_quit(unsigned long main);

    void TearDown() override;

    // Set while the test holds the viewer-port turn itself, across starts.
    bool holds_port_turn_ = false;
    TestInstall install_;
    TempDir runtime_;
    TempDir files_;
    std::filesystem::path record_ = files_.path / "record.jsonl";
    std::filesystem::path driver_ = files_.path / "driver";
    int scripts_ = 0;
    // "pid command" lines of what lives on in the launcher's and the
    // program's process groups.
    std::string living_in_groups();

    std::vector<std::string> unset_env_;
    std::optional<platform::Child> child_;  // the launcher
    pid_t program_ = 0;
    pid_t viewer_pid_ = 0;
};

}  // namespace corvane::test
