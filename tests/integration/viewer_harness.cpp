/*
 * Starts the desktop app inside the test program with a scripted viewer as its child process, and
 * reads back what both of them did. The constructor prepares a private environment, start() builds
 * the app on the services from system(), and stop() takes everything down again, child first. The
 * stubs in system() write to a shared probe, while the query methods read that probe, the
 * backend's pages, the child's record file or the app's own state. Settings such as `env` and
 * `clock` are copied by start(), so they must be set before it; queries on the app or the backend
 * need start() to have run.
 */
#include "integration/viewer_harness.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "app/state.h"
#include "platform/net.h"
#include "shell/run_events.h"
#include "shell/windowed_start.h"
#include "support/viewer_record.h"

namespace corvane::test {

namespace fs = std::filesystem;

namespace {

// The opening bracket belongs to the prefix, so removing it and the final `)` leaves just the JSON
// argument.
constexpr std::string_view kStatusPrefix = "window.__corvaneStatus && window.__corvaneStatus(";

}  // namespace

// ---- backend ----

Status ViewerTestBackend::create_window(const fw::WindowSpec& spec) {
    // Raised only around the base call that creates `main`, so that post() can tell that window's
    // page load from other tasks. post() has room for one task, so the base call must post no more
    // than one here; `!held_` keeps a waiting task from being replaced.
    creating_ = hold_splash_ && spec.config.label == "main" && !held_;
    auto created = HeadlessBackend::create_window(spec);
    creating_ = false;
    return created;
}

bool ViewerTestBackend::post(fw::Task task) {
    // The answer is true as for a task that was queued, so window creation goes on normally
    // although nothing runs until release_splash().
    if (creating_) {
        held_ = std::move(task);
        return true;
    }
    return HeadlessBackend::post(std::move(task));
}

void ViewerTestBackend::release_splash() {
    on_main([this] {
        if (held_) {
            // The task is moved out and the slot emptied before it runs, so a second release finds
            // nothing and does not load the page twice.
            auto task = std::move(*held_);
            held_.reset();
            task();
        }
    });
}

Status ViewerTestBackend::navigate(std::string_view webview, const url::Url& target) {
    {
        // Noted before the base call, so a navigation it refuses is listed too. The lock ends with
        // the block and is not held during that call.
        std::lock_guard lock(mutex_);
        navigations_.push_back(std::string(webview) + " " + url::href(target));
    }
    return HeadlessBackend::navigate(webview, target);
}

std::vector<std::string> ViewerTestBackend::navigations() const {
    std::lock_guard lock(mutex_);
    return navigations_;
}

// ---- helpers ----

fs::path fake_viewer_script() {
    return fs::path(CORVANE_SOURCE_DIR) / "tests" / "fake-viewer" / "corvane.js";
}

std::uint16_t free_loopback_port() { return platform::probe_viewer_port(0); }

// A script ending in `({"message":"a","error":true})` after the prefix gives {"a", true}. Absent
// fields count as an empty message and no error; an argument that is not a JSON object gives none.
std::optional<std::pair<std::string, bool>> status_of_script(std::string_view script) {
    if (!script.starts_with(kStatusPrefix) || !script.ends_with(')')) return std::nullopt;
    script.remove_prefix(kStatusPrefix.size());
    script.remove_suffix(1);
    const auto value = json::parse(script);
    if (!value || !value->is_object()) return std::nullopt;
    return std::pair{value->value("message", std::string()), value->value("error", false)};
}

// ---- harness ----

ViewerHarness::ViewerHarness() : record_file(dir.path / "record.jsonl") {
    env = platform::Environment::current();
    // Loops over a copy, because remove() changes the list being read.
    for (const auto& var : std::vector(env.vars())) {
        // Settings from the developer's own shell would otherwise steer the child; node itself
        // reads NODE_OPTIONS at startup.
        if (var.name.starts_with("FAKE_VIEWER_") || var.name.starts_with("CORVANE_") ||
            var.name == "NODE_OPTIONS") {
            env.remove(var.name);
        }
    }
    env.set("HOME", dir.path.string());
    env.set("CORVANE_BIN", fake_viewer_script().string());
    env.set("FAKE_VIEWER_RECORD", record_file.string());
    env.set("FAKE_VIEWER_STATE", (dir.path / "starts").string());
    port = free_loopback_port();
}

ViewerHarness::~ViewerHarness() {
    stop();
}

// The stubs capture copies and the shared probe, never `this`, so a reader thread may still call
// them after the harness is gone.
viewer::ViewerSystem ViewerHarness::system() {
    viewer::ViewerSystem system = viewer::real_viewer_system();
    system.environment = [env = env] { return env; };
    if (resource_folder) {
        system.resource_folder = [folder = *resource_folder](const fw::App&) {
            return Result<fs::path>(folder);
        };
    }
    if (executable) {
        system.executable_path = [path = *executable] { return Result<fs::path>(path); };
    }
    system.spawn = [probe = probe](platform::Command command) {
        ++probe->spawns;
        return platform::spawn(std::move(command));
    };
    // Each read is counted because stop() uses the count to notice that the output reader has
    // finished.
    system.steady_now = [probe = probe, clock = clock] {
        ++probe->clock_reads;
        return clock ? clock() : std::chrono::steady_clock::now();
    };
    system.post_toast = [probe = probe](const app::NotificationRequest& request) -> Status {
        std::lock_guard lock(probe->mutex);
        probe->posted.push_back(request);
        return {};
    };
    return system;
}

void ViewerHarness::start(bool hold_splash) {
    // A single-instance socket of its own: an app of an earlier harness may
    // still be held by its last output reader, and meeting it would hand
    // this start over to it and end the test program.
    const fs::path runtime_dir = dir.path / "run";
    fs::create_directories(runtime_dir);
    // Replaces the mode with 0700, as the XDG rules ask of a runtime directory. The variable is
    // then set for the test process itself, not in `env`.
    fs::permissions(runtime_dir, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
    backend = std::make_shared<ViewerTestBackend>(hold_splash);
    // Links open nothing, and the port is the one picked in the constructor, so tests can work out
    // the viewer's address themselves.
    shell::SetupServices services{
        .open_link = [](std::string) {},
        .probe_port = [port = port] { return port; },
        .viewer = system(),
    };
    auto built = shell::build_windowed_app({"corvane-desktop"}, backend, std::move(services));
    if (!built) throw std::runtime_error(built.error());
    app.emplace(*built);
    run.emplace(*app, backend, shell::handle_run_event);
}

void ViewerHarness::stop(std::chrono::milliseconds grace) {
    if (!app) return;
    std::optional<app::ViewerChild> child;
    if (const auto server = app->state<app::ServerProcess>()) {
        auto slot = server->child.lock();
        // Emptying the slot under its lock leaves the app with no child to manage. The reset is
        // needed because a moved-from optional still holds a value.
        child = std::move(*slot);
        slot->reset();
    }
    if (child) {
        // Read before the input is closed: the child may end at once, and a count taken later
        // could already include the read waited for below.
        const int reads = probe->clock_reads;
        child->stdin_pipe.reset();
        const auto ended = child->process.wait_for(grace);
        // A failed wait and a child still running after `grace` both lead to the kill; the wait
        // after it collects the ended process.
        if (!ended || !*ended) {
            (void)child->process.kill();
            (void)child->process.wait();
        }
        // The child's output reader ends with one more restart call, which
        // finds nothing to restart.
        wait_until([&] { return probe->clock_reads > reads; });
    }
    // The run was built on the app, so it ends first.
    run.reset();
    app.reset();
}

// Reads the file anew on each call, so a wait condition can poll it while the child is still
// writing.
std::vector<Json> ViewerHarness::record() const { return test::read_viewer_record(record_file); }

std::vector<Json> ViewerHarness::record_events(std::string_view event) const {
    return test::read_viewer_events(record_file, event);
}

std::vector<std::pair<std::string, bool>> ViewerHarness::statuses() const {
    std::vector<std::pair<std::string, bool>> found;
    const auto page = backend->webview("main");
    if (!page) return found;
    for (const auto& script : page->scripts) {
        if (auto status = status_of_script(script)) found.push_back(std::move(*status));
    }
    return found;
}

// Compares the whole message and ignores the error flag.
bool ViewerHarness::shown(std::string_view message) const {
    for (const auto& [text, error] : statuses()) {
        if (text == message) return true;
    }
    return false;
}

std::vector<std::string> ViewerHarness::posted_titles() const {
    std::lock_guard lock(probe->mutex);
    std::vector<std::string> titles;
    for (const auto& request : probe->posted) titles.push_back(request.title);
    return titles;
}

std::optional<std::string> ViewerHarness::viewer_address() const {
    auto fields = app->state<app::ViewerState>()->fields.lock();
    if (!fields->viewer_url) return std::nullopt;
    return url::href(*fields->viewer_url);
}

std::optional<std::string> ViewerHarness::main_url() const {
    const auto page = backend->webview("main");
    if (!page || !page->url) return std::nullopt;
    return url::href(*page->url);
}

std::optional<pid_t> ViewerHarness::child_pid() const {
    auto slot = app->state<app::ServerProcess>()->child.lock();
    if (!slot->has_value()) return std::nullopt;
    return (*slot)->process.pid();
}

bool ViewerHarness::wait_until(const std::function<bool()>& condition) const {
    return backend->wait_until(condition);
}

}  // namespace corvane::test
