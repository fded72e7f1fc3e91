/*
 * Holds the application's shared state and routes everything between the backend, the hooks and
 * the run-event callback. One mutex guards the window, web-view and listener tables; methods copy
 * what they need under it and call hooks and handlers after releasing it. Events may be emitted
 * from any thread, and their delivery to pages is moved to the main thread. Endings pass through
 * the exiting flag, which keeps the exit code and the exit event from being set or sent twice.
 */
#include "framework/core.h"

#include "common/diagnostic.h"

namespace corvane::fw::detail {

std::string window_not_found(std::string_view label) {
    return "window " + std::string(label) + " not found";
}

std::string webview_not_found(std::string_view label) {
    return "web view " + std::string(label) + " not found";
}

ListenerId AppCore::new_id() {
    std::lock_guard lock(mutex);
    return next_id++;
}

// On the main thread the caller gets the operation's own status. From another thread success only
// means that the task was queued: the operation runs later and its status is dropped.
Status AppCore::on_main(std::function<Status()> op) {
    if (backend->is_main_thread()) return op();
    if (!backend->post([op = std::move(op)] { (void)op(); })) return fail(std::string(kLoopGone));
    return {};
}

Status AppCore::require_window(std::string_view label) const {
    std::lock_guard lock(mutex);
    if (!windows.contains(label)) return fail(window_not_found(label));
    return {};
}

Status AppCore::require_webview(std::string_view label) const {
    std::lock_guard lock(mutex);
    if (!webview_windows.contains(label)) return fail(webview_not_found(label));
    return {};
}

std::optional<std::string> AppCore::window_of(std::string_view webview) const {
    std::lock_guard lock(mutex);
    const auto it = webview_windows.find(webview);
    if (it == webview_windows.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> AppCore::webviews_for(std::optional<std::string_view> target) const {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& [webview, window] : webview_windows) {
        // One test per web view, so a view whose own label and window label both equal the target
        // is still listed once.
        if (!target || webview == *target || window == *target) out.push_back(webview);
    }
    return out;
}

// ---- the loop ----

void AppCore::loop_ready() {
    App handle = app();
    if (setup) {
        if (auto done = setup(handle); !done) {
            diagnose("the application setup failed: " + done.error());
            exiting = true;
            exit_code = 1;
            backend->quit();
            return;
        }
    }
    for (const auto& config : context->config.windows) {
        if (!config.create) continue;
        auto builder = WindowBuilder::from_config(handle, config);
        // An error from reading the configuration is folded into the same result, so one check
        // reports both kinds of failure and the remaining windows are still tried.
        auto built = builder ? builder->build() : Result<Window>(fail(builder.error()));
        if (!built) diagnose("could not open window " + config.label + ": " + built.error());
    }
    RunEvent ready = ReadyEvent{};
    deliver(ready);
}

// The callback gets the caller's own event by reference, which is how exit_request can see
// afterwards that it was prevented.
void AppCore::deliver(RunEvent& event) {
    if (!run_callback) return;
    App handle = app();
    run_callback(handle, event);
}

void AppCore::exit_request(std::optional<int> code) {
    if (exiting) return;
    RunEvent request = ExitRequestedEvent(code);
    deliver(request);
    // Leaves exiting unset, so that a later request is put to the callback again.
    if (std::get<ExitRequestedEvent>(request).prevented()) return;
    // Set before the exit event goes out, so a further request made from within the callback
    // returns at once. A request without a code, as after the last window closes, ends with 0.
    exiting = true;
    exit_code = code.value_or(0);
    RunEvent exit = ExitEvent{};
    deliver(exit);
    backend->quit();
}

void AppCore::end_now(int code) {
    // Sends no exit request, so the callback cannot prevent this ending. If an ending is already
    // under way its code stands: after an exit with 3, a call with 1 still leaves 3.
    if (!exiting) {
        exiting = true;
        exit_code = code;
        RunEvent exit = ExitEvent{.forced = true};
        deliver(exit);
    }
    backend->quit();
}

// ---- events ----

// Serialised once: the listeners and every web view get the same text.
Status AppCore::emit(std::optional<std::string_view> target, std::string_view event,
                     const Json& payload) {
    return emit_text(target, event, std::make_shared<const std::string>(json::dump(payload)));
}

// Returns copies so that the handlers run without the mutex held, and may themselves cause methods
// that lock it to be called.
std::vector<EventHandler> AppCore::handlers_for(std::string_view event) const {
    std::vector<EventHandler> handlers;
    std::lock_guard lock(mutex);
    for (const auto& listener : listeners) {
        if (listener.event == event) handlers.push_back(listener.handler);
    }
    return handlers;
}

Status AppCore::emit_text(std::optional<std::string_view> target, std::string_view event,
                         std::shared_ptr<const std::string> payload_text) {
    // Checked first, so a malformed name reaches neither the native listeners nor the pages.
    if (auto valid = check_event_name(event); !valid) return valid;
    const std::vector<EventHandler> handlers = handlers_for(event);
    if (!handlers.empty()) {
        const Event message{std::string(event), *payload_text};
        for (const auto& handler : handlers) handler(message);
    }
    // The task may run after the caller has returned, so it needs its own copies of the target and
    // the name instead of views into the caller's text.
    std::optional<std::string> owned_target;
    if (target) owned_target = std::string(*target);
    return on_main([self = shared_from_this(), owned_target, name = std::string(event),
                    payload_text = std::move(payload_text)] {
        // The web views are picked when the task runs, so one that closed in the meantime is left
        // out. A failure in one page does not keep the event from the others.
        for (const auto& webview : self->webviews_for(owned_target)) {
            (void)self->backend->emit_text(webview, name, *payload_text);
        }
        return Status{};
    });
}

// ---- what the backend reports ----

NavigationAnswer AppCore::navigation_requested(std::string_view webview, const url::Url& target) {
    NavigationHook hook;
    {
        std::lock_guard lock(mutex);
        const auto it = webview_windows.find(webview);
        if (it == webview_windows.end()) return true;
        // The lookup with at relies on each recorded web view naming a recorded window;
        // window_destroyed keeps this by erasing both under one lock.
        hook = windows.at(it->second).navigation;
    }
    return hook ? hook(target) : NavigationAnswer(true);
}

NewWindowAnswer AppCore::new_window_requested(std::string_view webview, const url::Url& target,
                                              const NewWindowFeatures& features) {
    NewWindowHook hook;
    {
        std::lock_guard lock(mutex);
        const auto it = webview_windows.find(webview);
        if (it == webview_windows.end()) return NewWindowAnswer::Deny;
        hook = windows.at(it->second).new_window;
    }
    const NewWindowAnswer answer = hook ? hook(target, features) : NewWindowAnswer::Allow;
    if (answer == NewWindowAnswer::Allow) {
        // The page gets a window of its own, with the framework's defaults.
        WindowConfig config;
        // The window and its one web view share the label: id 7 gives "window-7" for both.
        config.label = "window-" + std::to_string(new_id());
        config.title = url::href(target);
        WindowRecord record;
        record.label = config.label;
        record.webviews = {config.label};
        auto opened = open_window(WindowSpec{config, config.label, target}, std::move(record));
        if (!opened) diagnose("could not open a new window: " + opened.error());
    }
    return answer;
}

bool AppCore::download(std::string_view webview, DownloadEvent& event) {
    DownloadHook hook;
    std::string window;
    {
        std::lock_guard lock(mutex);
        const auto it = webview_windows.find(webview);
        if (it == webview_windows.end()) return false;
        window = it->second;
        hook = windows.at(window).download;
    }
    // Without a hook downloads are allowed, whereas a web view that is not recorded was refused
    // above.
    if (!hook) return true;
    WebView view(shared_from_this(), std::string(webview), window);
    return hook(view, event);
}

void AppCore::page_load(std::string_view webview, const PageLoadPayload& payload) {
    auto window = window_of(webview);
    if (!window || !page_load_hook) return;
    WebView view(shared_from_this(), std::string(webview), *window);
    page_load_hook(view, payload);
}

bool AppCore::close_requested(std::string_view window, int ending_signal) {
    return close_request(window, ending_signal);
}

void AppCore::window_destroyed(std::string_view window) {
    std::optional<WindowRecord> record;
    bool none_left = false;
    {
        std::lock_guard lock(mutex);
        const auto it = windows.find(window);
        if (it == windows.end()) return;
        // Moved out before the erase, because the label and the listeners are still needed once
        // the tables no longer hold the window. A second report for the same window finds nothing
        // and returns above.
        record = std::move(it->second);
        windows.erase(it);
        for (const auto& webview : record->webviews) webview_windows.erase(webview);
        none_left = windows.empty();
    }
    WindowEvent event{record->label, Destroyed{}};
    // The window's own listeners hear of it first, then the run-event callback, and only then may
    // the exit request follow.
    for (const auto& [id, handler] : record->listeners) handler(event);
    RunEvent run_event = event;
    deliver(run_event);
    // With the last window gone the application is asked to end, without a code.
    if (none_left) exit_request(std::nullopt);
}

void AppCore::page_ended(std::string_view webview) {
    // The event is addressed to the window that holds the web view; a web view that is no longer
    // recorded is ignored.
    if (auto label = window_of(webview)) {
        WindowEvent event{std::move(*label), PageEnded{}};
        deliver_window_event(event);
    }
}

void AppCore::window_focus_changed(std::string_view window, bool focused) {
    WindowEvent event{std::string(window), Focused{focused}};
    deliver_window_event(event);
}

}  // namespace corvane::fw::detail
