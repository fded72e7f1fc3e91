#pragma once
// The windowed app on the headless backend with the stand-in viewer as its
// runtime child (tests/fake-viewer/corvane.js, run by node through
// CORVANE_BIN unless a test installs it): what the child recorded, the
// statuses window `main` was shown, the navigations, and the toasts posted.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "framework/app.h"
#include "app/notification.h"
#include "support/headless_backend.h"
#include "support/temp_dir.h"
#include "viewer/supervisor.h"

namespace corvane::test {

// Counts the navigations asked of the backend, and can hold back the first
// page load of window `main` (the splash page) until the test releases it.
class ViewerTestBackend : public HeadlessBackend {
public:
    explicit ViewerTestBackend(bool hold_splash) : hold_splash_(hold_splash) {}

    Status create_window(const fw::WindowSpec& spec) override;
    bool post(fw::Task task) override;
    Status navigate(std::string_view webview, const url::Url& target) override;

    // Lets the held splash page load now.
    void release_splash();
    std::vector<std::string> navigations() const;

private:
    bool hold_splash_;
    bool creating_ = false;  // main thread only
    std::optional<fw::Task> held_;
    mutable std::mutex mutex_;
    std::vector<std::string> navigations_;
};

// What the stubs handed to the viewer's system saw; shared with reader threads
// that may outlive the test's own objects.
struct ViewerProbe {
    std::mutex mutex;
    std::vector<app::NotificationRequest> posted;
    std::atomic<int> spawns{0};
    std::atomic<int> clock_reads{0};
};

class ViewerHarness {
public:
    ViewerHarness();
    ~ViewerHarness();
    ViewerHarness(const ViewerHarness&) = delete;
    ViewerHarness& operator=(const ViewerHarness&) = delete;

    // The stand-in's switches and other variables of the shell's environment.
    void set_env(std::string_view name, std::string_view value) { env.set(name, value); }
    // The system of the app: the real one over `env`, with a counting spawn,
    // a recording poster and, when set, `clock`.
    viewer::ViewerSystem system();
    // Builds and runs the windowed app; `hold_splash` keeps the splash page
    // from loading until release_splash().
    void start(bool hold_splash = false);

    // Ends the viewer child (closing its input, and killing it if it has not
    // ended within `grace`), waits for its output reader to settle, and ends
    // the loop.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(3));

    // ---- what happened ----
    std::vector<Json> record() const;
    std::vector<Json> record_events(std::string_view event) const;
    // The messages shown on the page in window `main`, in order, with their error flags.
    std::vector<std::pair<std::string, bool>> statuses() const;
    bool shown(std::string_view message) const;
    std::vector<std::string> posted_titles() const;
    // The viewer address app::ViewerState holds, as text.
    std::optional<std::string> viewer_address() const;
    std::optional<std::string> main_url() const;
    // The running child's process id, or none.
    std::optional<pid_t> child_pid() const;

    // Waits (up to the backend's hang guard) until `condition` holds.
    bool wait_until(const std::function<bool()>& condition) const;

    TempDir dir;
    std::filesystem::path record_file;
    platform::Environment env;
    std::uint16_t port = 0;
    std::shared_ptr<ViewerProbe> probe = std::make_shared<ViewerProbe>();
    // Replaces the steady clock of the restart history when set.
    std::function<std::chrono::steady_clock::time_point()> clock;
    // Replaces the resource folder and executable path when set (an installed runtime).
    std::optional<std::filesystem::path> resource_folder;
    std::optional<std::filesystem::path> executable;

    std::shared_ptr<ViewerTestBackend> backend;
    std::optional<fw::App> app;
    std::optional<HeadlessRun> run;
};

std::filesystem::path fake_viewer_script();
std::uint16_t free_loopback_port();

// The status object's message and error flag from a status script; none for other scripts.
std::optional<std::pair<std::string, bool>> status_of_script(std::string_view script);

}  // namespace corvane::test
