/*
 * Turns calls on labelled windows and web views into backend work on the main thread, and keeps
 * the core's records of them in step. A handle holds only the shared core and labels, so
 * operations look the label up first and then go through on_main, or ask_main when a value must
 * come back. WindowBuilder collects settings and hooks into a record, which AppCore::open_window
 * registers before the backend creates the window. Events travel from deliver_window_event to the
 * window's listeners, then to the run-event callback. The core's mutex guards the window maps and
 * is released before backend calls and handlers run.
 */
#include "framework/window.h"

#include "framework/app.h"
#include "framework/assets.h"
#include "framework/core.h"
#include "framework/invoke.h"

namespace corvane::fw {

namespace {

// Spelled out as ranges so the answer does not depend on the locale; the bytes of a multi-byte
// UTF-8 character match none of them.
bool is_label_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
}

// Looks the label up before queuing, so a missing window is reported without involving the
// backend. The closure owns copies of the core pointer and label, as it may outlive the caller's
// references.
Status window_op(const std::shared_ptr<detail::AppCore>& core, const std::string& label,
                 WindowOp op) {
    if (auto found = core->require_window(label); !found) return found;
    return core->on_main([core, label, op] { return core->backend->window_op(label, op); });
}

// Like window_op, but goes through ask_main because the caller needs the backend's answer; a
// failed lookup is rewrapped, since Status and Result<bool> are different types.
Result<bool> window_query(const std::shared_ptr<detail::AppCore>& core, const std::string& label,
                          WindowQuery query) {
    if (auto found = core->require_window(label); !found) return fail(found.error());
    return core->ask_main<bool>(
        [core, label, query] { return core->backend->window_query(label, query); });
}

}  // namespace

// Stops at the first character outside the set: "main:1" passes, while "my window" fails at the
// space.
Status check_label(std::string_view label) {
    if (label.empty()) return fail("a window label must not be empty");
    for (const char c : label) {
        if (!is_label_char(c)) {
            return fail("window label `" + std::string(label) +
                        "` may hold only ASCII letters, digits and -, /, :, _");
        }
    }
    return {};
}

// Tries the address on its own first, so a full URL keeps its scheme and host. Only when that
// fails is it resolved against the asset root, whose closing slash makes "docs/a.html" become
// "/docs/a.html" on the asset host.
Result<url::Url> resolve_window_url(std::string_view address) {
    if (auto absolute = url::parse(address)) return *absolute;
    const std::string base = std::string(kAssetScheme) + "://" + std::string(kAssetHost) + "/";
    auto local = url::parse(address, base);
    if (!local) return fail("invalid window URL `" + std::string(address) + "`");
    return *local;
}

// ---- Window ----

Window::Window(std::shared_ptr<detail::AppCore> core, std::string label)
    : core_(std::move(core)), label_(std::move(label)) {}

App Window::app() const { return App(core_); }

Status Window::show() const { return window_op(core_, label_, WindowOp::Show); }
Status Window::hide() const { return window_op(core_, label_, WindowOp::Hide); }
Status Window::minimize() const { return window_op(core_, label_, WindowOp::Minimize); }
Status Window::unminimize() const { return window_op(core_, label_, WindowOp::Unminimize); }
Status Window::maximize() const { return window_op(core_, label_, WindowOp::Maximize); }
Status Window::unmaximize() const { return window_op(core_, label_, WindowOp::Unmaximize); }
Status Window::toggle_maximize() const {
    return window_op(core_, label_, WindowOp::ToggleMaximize);
}
Status Window::focus() const { return window_op(core_, label_, WindowOp::Focus); }
Status Window::start_dragging() const { return window_op(core_, label_, WindowOp::StartDragging); }

// The close request is raised on the main thread, and the window is destroyed only if nobody
// prevented it. A prevented close still returns success, so success does not mean that the window
// is gone.
Status Window::close() const {
    if (auto found = core_->require_window(label_); !found) return found;
    return core_->on_main([core = core_, label = label_] {
        if (core->close_request(label)) return core->backend->window_op(label, WindowOp::Destroy);
        return Status{};
    });
}

Status Window::start_resize_dragging(ResizeDirection direction) const {
    if (auto found = core_->require_window(label_); !found) return found;
    return core_->on_main([core = core_, label = label_, direction] {
        return core->backend->start_resize_dragging(label, direction);
    });
}

Status Window::set_theme(std::optional<Theme> theme) const {
    if (auto found = core_->require_window(label_); !found) return found;
    return core_->on_main(
        [core = core_, label = label_, theme] { return core->backend->set_theme(label, theme); });
}

Status Window::set_background_color(std::optional<Rgba> color) const {
    if (auto found = core_->require_window(label_); !found) return found;
    return core_->on_main([core = core_, label = label_, color] {
        return core->backend->set_background_color(label, color);
    });
}

Result<bool> Window::is_focused() const {
    return window_query(core_, label_, WindowQuery::Focused);
}
Result<bool> Window::is_visible() const {
    return window_query(core_, label_, WindowQuery::Visible);
}
Result<bool> Window::is_minimized() const {
    return window_query(core_, label_, WindowQuery::Minimized);
}
Result<bool> Window::is_maximized() const {
    return window_query(core_, label_, WindowQuery::Maximized);
}

// Returns a snapshot taken under the lock: later changes to the window do not alter it, and a
// window that is gone gives an empty list.
std::vector<WebView> Window::webviews() const {
    std::vector<WebView> out;
    std::lock_guard lock(core_->mutex);
    const auto it = core_->windows.find(label_);
    if (it == core_->windows.end()) return out;
    for (const auto& webview : it->second.webviews) out.emplace_back(core_, webview, label_);
    return out;
}

// An id is returned even if the window is gone; the handler is then dropped. Handlers are
// appended, so they run in order of registration.
ListenerId Window::on_event(WindowEventHandler handler) const {
    const ListenerId id = core_->new_id();
    std::lock_guard lock(core_->mutex);
    const auto it = core_->windows.find(label_);
    if (it != core_->windows.end()) it->second.listeners.emplace_back(id, std::move(handler));
    return id;
}

// ---- WebView ----

WebView::WebView(std::shared_ptr<detail::AppCore> core, std::string label, std::string window_label)
    : core_(std::move(core)), label_(std::move(label)), window_label_(std::move(window_label)) {}

App WebView::app() const { return App(core_); }

Result<url::Url> WebView::url() const {
    if (auto found = core_->require_webview(label_); !found) return fail(found.error());
    return core_->ask_main<url::Url>(
        [core = core_, label = label_] { return core->backend->webview_url(label); });
}

Status WebView::navigate(const url::Url& target) const {
    if (auto found = core_->require_webview(label_); !found) return found;
    return core_->on_main(
        [core = core_, label = label_, target] { return core->backend->navigate(label, target); });
}

// If the lookup fails, `done` is discarded without being called, and the returned status is the
// only report.
Status WebView::eval(std::string script, ScriptDone done) const {
    if (auto found = core_->require_webview(label_); !found) return found;
    return core_->on_main(
        [core = core_, label = label_, script = std::move(script), done = std::move(done)] {
            return core->backend->eval(label, script, done);
        });
}

// The event name is checked before the web view is looked up, so a bad name is the error reported
// when both are wrong. The name is copied into a string because the view may not last until the
// closure runs.
Status WebView::emit(std::string_view event, const Json& payload) const {
    if (auto valid = check_event_name(event); !valid) return valid;
    if (auto found = core_->require_webview(label_); !found) return found;
    return core_->on_main([core = core_, label = label_, name = std::string(event), payload] {
        return core->backend->emit(label, name, payload);
    });
}

// Reads the current record rather than trusting the stored window label alone. A window listing
// just "main" is returned to web view "main"; one listing "main" and "side" is refused to both.
Result<Window> WebView::window() const {
    std::lock_guard lock(core_->mutex);
    const auto it = core_->windows.find(window_label_);
    if (it == core_->windows.end()) return fail(detail::window_not_found(window_label_));
    if (it->second.webviews.size() != 1 || it->second.webviews.front() != label_) {
        return fail(not_own_window_error(label_));
    }
    return Window(core_, window_label_);
}

// ---- WindowBuilder ----

WindowBuilder::WindowBuilder(std::shared_ptr<detail::AppCore> core, WindowConfig config)
    : core_(std::move(core)), config_(std::move(config)) {}

// Web view labels count as taken too, because build gives the new web view the window's label: a
// web view "side" inside window "main" blocks a new window "side". This is an early answer only;
// open_window checks again, as another window may take the label before build runs.
Result<WindowBuilder> WindowBuilder::from_config(const App& app, WindowConfig config) {
    if (auto valid = check_label(config.label); !valid) return fail(valid.error());
    if (app.window(config.label) || app.webview(config.label)) {
        return fail("a window labelled " + config.label + " already exists");
    }
    return WindowBuilder(app.core(), std::move(config));
}

WindowBuilder& WindowBuilder::theme(std::optional<Theme> theme) {
    config_.theme = theme;
    return *this;
}

WindowBuilder& WindowBuilder::background_color(std::optional<Rgba> color) {
    config_.background_color = color;
    return *this;
}

WindowBuilder& WindowBuilder::on_navigation(NavigationHook hook) {
    navigation_ = std::move(hook);
    return *this;
}

WindowBuilder& WindowBuilder::on_new_window(NewWindowHook hook) {
    new_window_ = std::move(hook);
    return *this;
}

WindowBuilder& WindowBuilder::on_download(DownloadHook hook) {
    download_ = std::move(hook);
    return *this;
}

// Holds one handler, so a second call replaces the first; Window::on_event adds further ones after
// the window is open.
WindowBuilder& WindowBuilder::on_window_event(WindowEventHandler handler) {
    window_event_ = std::move(handler);
    return *this;
}

// Copies the settings and hooks out of the builder, leaving it intact. The address is resolved
// first, so a bad URL fails before anything is registered.
Result<Window> WindowBuilder::build() {
    auto address = resolve_window_url(config_.url);
    if (!address) return fail(address.error());
    detail::WindowRecord record;
    record.label = config_.label;
    record.webviews = {config_.label};
    record.navigation = navigation_;
    record.new_window = new_window_;
    record.download = download_;
    // Placed in the record before creation, so this handler can hear events raised while the
    // window is being created, which is too early for Window::on_event.
    if (window_event_) record.listeners.emplace_back(core_->new_id(), window_event_);
    WindowSpec spec{config_, config_.label, *address};
    // The closure is mutable because it moves the spec and record onward, so it can be run only
    // once.
    return core_->ask_main<Window>(
        [core = core_, spec = std::move(spec), record = std::move(record)]() mutable {
            return core->open_window(std::move(spec), std::move(record));
        });
}

}  // namespace corvane::fw

namespace corvane::fw::detail {

// Both maps are checked and filled under one lock, so two openings cannot claim the same label.
// The lock is dropped before create_window, letting events reported during creation reach the
// maps.
Result<Window> AppCore::open_window(WindowSpec spec, WindowRecord record) {
    if (auto valid = check_label(spec.config.label); !valid) return fail(valid.error());
    {
        std::lock_guard lock(mutex);
        if (windows.contains(spec.config.label) || webview_windows.contains(spec.webview_label)) {
            return fail("a window labelled " + spec.config.label + " already exists");
        }
        // Registered first: the backend may report page events while it creates.
        webview_windows.emplace(spec.webview_label, spec.config.label);
        windows.emplace(spec.config.label, std::move(record));
    }
    // Undoes both registrations, so a failed creation leaves the label free for another attempt.
    if (auto created = backend->create_window(spec); !created) {
        std::lock_guard lock(mutex);
        windows.erase(spec.config.label);
        webview_windows.erase(spec.webview_label);
        return fail(created.error());
    }
    return Window(shared_from_this(), spec.config.label);
}

// Handlers are copied out and called without the lock, so they may themselves call functions that
// take it, such as Window::webviews. One added during delivery waits for the next event. An event
// for an unknown label skips the listeners but still reaches the run-event callback.
void AppCore::deliver_window_event(WindowEvent& event) {
    std::vector<WindowEventHandler> handlers;
    {
        std::lock_guard lock(mutex);
        const auto it = windows.find(event.label);
        if (it != windows.end()) {
            for (const auto& [id, handler] : it->second.listeners) handlers.push_back(handler);
        }
    }
    for (const auto& handler : handlers) handler(event);
    RunEvent run_event = event;
    deliver(run_event);
    // RunEvent holds its own copy, so changes made by the callback must be copied back; without
    // this, close_request would miss a prevention made there.
    event = std::get<WindowEvent>(run_event);
}

// Returns true when the close may go ahead, and leaves the destroying to the caller. If any
// listener or the run-event callback leaves the event prevented, the result is false and
// Window::close keeps the window.
bool AppCore::close_request(std::string_view label, int ending_signal) {
    WindowEvent event{std::string(label), CloseRequested(ending_signal)};
    deliver_window_event(event);
    return !std::get<CloseRequested>(event.kind).prevented();
}

}  // namespace corvane::fw::detail
