/*
 * Answers the calls that pages make to the shell by name. A fixed table maps each name to a body,
 * which either runs at once or is moved with the whole call to a blocking task. Bodies that care
 * who is calling take the window first, then read arguments, then compare the window's label and
 * the page's address with the viewer's, and only then act. The reading helpers reject the call
 * themselves on failure, so a body that gets nothing back must return without answering again. The
 * quit commands also share app::QuitState, whose pending flag decides whether they may act.
 */
#include "shell/commands.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/environment.h"
#include "app/state.h"
#include "browser/controls/dispatcher.h"
#include "browser/model/push.h"
#include "browser/model/shared.h"
#include "shell/appearance.h"
#include "shell/caller.h"
#include "shell/menubar.h"
#include "shell/open_panel.h"
#include "shell/titlebar.h"
#include "shell/updates.h"
#include "url/url.h"
#include "viewer/quit.h"
#include "viewer/quit_api.h"
#include "viewer/window_secret.h"

namespace corvane::shell {

namespace {

// ---- reading the call; a failure rejects it with the framework's error ----

std::optional<fw::Window> calling_window(fw::Invoke& call) {
    // An empty result means the call has already been rejected; the caller only has to return.
    auto window = call.window();
    if (!window) {
        call.reject(window.error());
        return std::nullopt;
    }
    return std::move(*window);
}

// Follows the same contract as calling_window. When T is itself an optional, the result is nested:
// an empty outer optional means the call was rejected, while the inner one belongs to the
// argument's own value.
template <class T>
std::optional<T> read_arg(fw::Invoke& call, std::string_view key) {
    auto value = call.template arg<T>(key);
    if (!value) {
        call.reject(value.error());
        return std::nullopt;
    }
    return std::move(*value);
}

void refuse(fw::Invoke& call, std::string_view text) { call.reject(std::string(text)); }

// Turns a Status into the call's one answer: success resolves with null, failure rejects with its
// error.
void answer(fw::Invoke& call, const Status& done) {
    if (done) {
        call.resolve(nullptr);
    } else {
        call.reject(done.error());
    }
}

// ---- inline commands (main thread) ----

void browser_open(fw::Invoke& call) {
    const auto window = calling_window(call);
    // "probe" is read only so that a value of the wrong type rejects the call. The test looks at
    // the outer optional, so a probe of false still passes.
    if (!window || !read_arg<std::optional<bool>>(call, "probe")) return;

    const auto viewer = clone_viewer_state(call.app());
    if (!viewer) return refuse(call, kNotReadyYet);
    const auto page = call.webview().url();
    if (!page) return call.reject(page.error());
    // The label alone is not enough, because window `main` also shows pages outside the viewer's
    // origin, such as the splash page.
    if (window->label() != "main" || !at_viewer_origin(*page, *viewer)) {
        return refuse(call, kOnlyMainOpensBrowser);
    }
    // Until the built-in browser is set up the placement is "docked".
    const auto shared = call.app().state<browser::BrowserShared>();
    const bool docked = !shared || browser::is_browser_docked(*shared->model);
    // A missing browser is a normal answer with "supported" false, not a rejection, so the page
    // also learns the placement.
    call.resolve(Json{{"supported", false},
                      {"message", std::string(kBrowserUnsupported)},
                      {"placement", docked ? "docked" : "window"}});
}

void browser_chrome(fw::Invoke& call) {
    const auto window = calling_window(call);
    if (!window) return;
    const auto request = read_arg<Json>(call, "request");
    if (!request) return;

    const auto viewer = clone_viewer_state(call.app());
    if (!viewer) return refuse(call, kNotReadyYet);
    const auto page = call.webview().url();
    if (!page) return call.reject(page.error());
    // Window `main` may use the controls from any path, window `browser` only from exactly
    // "/browser"; "/browser/x" is refused. The origin test below applies to both.
    const bool own_controls = window->label() == "main" ||
                              (window->label() == "browser" && url::pathname(*page) == "/browser");
    if (!own_controls || !at_viewer_origin(*page, *viewer)) {
        return refuse(call, kOnlyBrowserControls);
    }
    const fw::App app = call.app();
    const auto shared = app.state<browser::BrowserShared>();
    if (!shared) return refuse(call, kBrowserNotReady);
    // A request without a usable "op" is rejected before the dispatcher runs, so it causes no
    // state push.
    const auto op = browser::get_control_string_arg(*request, "op");
    if (!op) return refuse(call, op.error());

    const browser::ShellHooks hooks{.open_viewer_route = menubar_open};
    auto reply =
        browser::browser_chrome(app, shared, window->label() == "main", *op, *request, hooks);
    // Every control that ran, answered or refused, ends with one coalesced push.
    browser::notify_browser_state_listeners(*shared->model);
    browser::schedule_browser_state_push(app);
    if (!reply) return call.reject(std::move(reply.error()));
    call.resolve(std::move(*reply));
}

// The secret is requested only after both the label and the page's origin have passed, so a
// refused call never reaches send_window_secret.
void desktop_window_secret(fw::Invoke& call) {
    const auto window = calling_window(call);
    if (!window) return;

    const auto viewer = clone_viewer_state(call.app());
    if (!viewer) return refuse(call, kNotReadyYet);
    const auto page = call.webview().url();
    if (!page) return call.reject(page.error());
    if (window->label() != "main" || !at_viewer_origin(*page, *viewer)) {
        return refuse(call, kOnlyMainAnswersAsYou);
    }
    auto secret = viewer::send_window_secret(call.app());
    if (!secret) return call.reject(secret.error());
    call.resolve(std::move(*secret));
}

// There is no page check here: the answer is worked out from the window's label and its native
// title bar alone.
void desktop_titlebar_metrics(fw::Invoke& call) {
    const auto window = calling_window(call);
    if (!window) return;
    call.resolve(titlebar_metrics_for(window->label(), native_titlebar_target(*window)));
}

// The label and the text are passed on as they came; the Status from store_theme_preference
// decides between null and an error.
void desktop_theme_preference(fw::Invoke& call) {
    const auto window = calling_window(call);
    if (!window) return;
    const auto preference = read_arg<std::string>(call, "preference");
    if (!preference) return;
    answer(call,
           store_theme_preference(window->label(), *preference,
                                  appearance_preference_path(platform::Environment::current())));
}

// Both arguments are read for their type alone and their values are dropped. The conditions
// short-circuit, so the first bad one is the only one that rejects the call.
void desktop_update_start_command(fw::Invoke& call) {
    const auto window = calling_window(call);
    if (!window || !read_arg<std::optional<std::vector<std::string>>>(call, "workIds") ||
        !read_arg<std::optional<bool>>(call, "downloadOnly")) {
        return;
    }
    answer(call, desktop_update_start(call.app(), window->label(), call.webview()));
}

void desktop_update_status_command(fw::Invoke& call) {
    const auto window = calling_window(call);
    if (!window) return;
    auto status = desktop_update_status(call.app(), window->label(), call.webview());
    if (!status) return call.reject(status.error());
    call.resolve(std::move(*status));
}

// Takes no arguments, looks at no caller and resolves with null in every case.
void menubar_hide_command(fw::Invoke& call) {
    menubar_hide(call.app());
    call.resolve(nullptr);
}

void menubar_open_command(fw::Invoke& call) {
    const auto path = read_arg<std::string>(call, "path");
    if (!path) return;
    answer(call, menubar_open(call.app(), *path));
}

// ---- the quit commands (tasks) ----

Result<url::Url> check_quit_caller(const fw::App& app, std::string_view window_label,
                                   const fw::WebView& caller) {
    // The order of the checks decides which error a page sees: while the viewer has no address,
    // every window hears that the viewer is not ready, whatever its label. On success the address
    // that was checked is returned, so the request that follows goes to that same address.
    const ViewerAddressCopy viewer = copy_viewer_address(app);
    if (viewer.broken) return fail(std::string(kViewerStateUnavailable));
    if (!viewer.address) return fail(std::string(kViewerNotReady));
    if (window_label != "main") return fail(std::string(kQuitOnlyFromViewer));
    auto page = caller.url();
    if (!page) return fail(page.error());
    if (!at_viewer_origin(*page, *viewer.address)) return fail(std::string(kQuitOnlyFromViewer));
    const auto quit = app.state<app::QuitState>();
    // A missing QuitState counts as no pending request.
    if (!quit || !quit->check_pending) return fail(std::string(kNoQuitPending));
    return *viewer.address;
}

void answer_viewer(fw::Invoke& call, Result<Json> answer) {
    if (!answer) return call.reject(std::move(answer.error()));
    call.resolve(std::move(*answer));
}

// Passes no work ids to the quit API, where desktop_quit_decision passes the page's list.
void desktop_quit_status(fw::Invoke& call) {
    const auto window = calling_window(call);
    if (!window) return;
    auto address = check_quit_caller(call.app(), window->label(), call.webview());
    if (!address) return call.reject(address.error());
    answer_viewer(call, viewer::call_quit_api(call.app(), std::nullopt, *address));
}

// Both arguments are read before the decision is looked at, so "cancel" and "background" need
// "workIds" too, although only "quit" uses it.
void desktop_quit_decision(fw::Invoke& call) {
    const auto window = calling_window(call);
    if (!window) return;
    const auto decision = read_arg<std::string>(call, "decision");
    if (!decision) return;
    auto work_ids = read_arg<std::vector<std::string>>(call, "workIds");
    if (!work_ids) return;

    const fw::App app = call.app();
    const auto quit = app.state<app::QuitState>();
    // The way out of a check that the page cannot review: always accepted
    // from window `main`.
    if (*decision == "cancel" && window->label() == "main") {
        // The person turned the quit down in the viewer's review; the splash
        // page's own answer while the viewer loads declines nothing.
        const bool declined = static_cast<bool>(check_quit_caller(app, "main", call.webview()));
        // The flags are cleared even when the check above failed. A cancel from the splash page
        // thus ends the pending check and resolves, but ending_declined is not called.
        if (quit) {
            quit->check_pending = false;
            quit->quick_stop = false;
        }
        if (declined) app.ending_declined();
        return call.resolve(Json{{"cancelled", true}});
    }
    // A "cancel" from a window other than `main` also arrives here and is rejected by this check.
    auto address = check_quit_caller(app, window->label(), call.webview());
    if (!address) return call.reject(address.error());
    const auto update = app.state<app::UpdateState>();
    // A running installation holds back "quit" and "background" alike; "cancel" has already
    // returned by now.
    if (update && update->installing) return refuse(call, kWaitForUpdate);

    if (*decision == "quit") {
        auto prepared = viewer::call_quit_api(app, std::move(*work_ids), *address);
        // Shutdown starts only when the request succeeded and its reply says ready. Otherwise the
        // pending flag stays set, so the page can show the reply and decide again.
        if (prepared && viewer::prepare_is_ready(*prepared)) {
            // Set before the shutdown begins, so that the flag is in place for whatever the
            // shutdown runs.
            if (quit) quit->quick_stop = viewer::prepare_keeps_work(*prepared);
            viewer::begin_viewer_shutdown(app);
        }
        return answer_viewer(call, std::move(prepared));
    }
    if (*decision == "background") {
        // If minimizing fails, the check stays pending and the page can still choose another
        // action.
        if (auto minimized = window->minimize(); !minimized) return call.reject(minimized.error());
        if (quit) quit->check_pending = false;
        app.ending_declined();
        return call.resolve(Json{{"background", true}});
    }
    // Decisions are compared exactly, so "Quit" with a capital ends here.
    refuse(call, kUnknownQuitAction);
}

// ---- the table ----

enum class Run { Inline, Task };

// Bodies are plain functions without captured state, so an entry can be copied freely and run on
// any thread. Each body has to answer the call itself.
struct Command {
    Run run;
    void (*body)(fw::Invoke&);
};

// The transparent comparator lets find compare the keys with other string types without building a
// std::string first. The table is built on the first call and is constant afterwards.
const std::map<std::string, Command, std::less<>>& commands() {
    static const std::map<std::string, Command, std::less<>> table = {
        {"browser_chrome", {Run::Inline, browser_chrome}},
        {"browser_open", {Run::Inline, browser_open}},
        {"desktop_choose_paths", {Run::Task, desktop_choose_paths}},
        {"desktop_quit_decision", {Run::Task, desktop_quit_decision}},
        {"desktop_quit_status", {Run::Task, desktop_quit_status}},
        {"desktop_theme_preference", {Run::Inline, desktop_theme_preference}},
        {"desktop_titlebar_metrics", {Run::Inline, desktop_titlebar_metrics}},
        {"desktop_update_start", {Run::Inline, desktop_update_start_command}},
        {"desktop_update_status", {Run::Inline, desktop_update_status_command}},
        {"desktop_window_secret", {Run::Inline, desktop_window_secret}},
        {"menubar_hide", {Run::Inline, menubar_hide_command}},
        {"menubar_open", {Run::Inline, menubar_open_command}},
    };
    return table;
}

}  // namespace

bool dispatch_ipc_command(fw::Invoke& call) {
    const auto found = commands().find(call.command());
    // The call has only been asked for its name so far, which is what leaves it untouched for
    // another handler.
    if (found == commands().end()) return false;
    const Command command = found->second;
    if (command.run == Run::Inline) {
        command.body(call);
        return true;
    }
    // The whole call goes to a task of its own, which reads the arguments,
    // checks the caller and answers. Such tasks wait (for the viewer, for
    // the person): they run on the runtime's blocking pool.
    const fw::App app = call.app();
    // The app handle is taken before this line because the capture moves the call away; from here
    // on `call` must not be used. The lambda is mutable because a body needs a non-const call.
    app.runtime().spawn_blocking(
        [body = command.body, task_call = std::move(call)]() mutable { body(task_call); });
    // True means that the call was taken over; the task may not have answered it yet.
    return true;
}

}  // namespace corvane::shell
