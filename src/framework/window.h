#pragma once
// Windows and web views by label, and the builder that opens a window.
//
// Window and WebView are handles: copies name the same object, which the
// framework looks up by label at each call (an operation on a window that is
// gone fails). They may be used from any thread: operations from another
// thread are handed to the main thread; questions wait for its answer.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "framework/backend.h"
#include "framework/config.h"
#include "framework/events.h"
#include "url/url.h"

namespace corvane::fw {

class App;
class WebView;
namespace detail {
struct AppCore;
}

// true lets the navigation proceed; false cancels it and the page stays. The
// answer may carry what follows once the navigation stands (see
// NavigationAnswer).
using NavigationHook = std::function<NavigationAnswer(const url::Url&)>;
using NewWindowHook = std::function<NewWindowAnswer(const url::Url&, const NewWindowFeatures&)>;
// For a requested download true lets it start; for a finished one the answer is not used.
using DownloadHook = std::function<bool(WebView&, DownloadEvent&)>;
using WindowEventHandler = std::function<void(WindowEvent&)>;

class Window {
public:
    Window(std::shared_ptr<detail::AppCore> core, std::string label);

    [[nodiscard]] const std::string& label() const { return label_; }
    [[nodiscard]] App app() const;

    Status show() const;
    Status hide() const;
    Status minimize() const;
    Status unminimize() const;
    Status maximize() const;
    Status unmaximize() const;
    Status toggle_maximize() const;
    Status focus() const;
    // Asks to close: the window's event handlers and the run-event callback
    // see a close request and may prevent it.
    Status close() const;
    Status start_dragging() const;
    Status start_resize_dragging(ResizeDirection direction) const;
    Status set_theme(std::optional<Theme> theme) const;
    Status set_background_color(std::optional<Rgba> color) const;

    Result<bool> is_focused() const;
    Result<bool> is_visible() const;
    Result<bool> is_minimized() const;
    Result<bool> is_maximized() const;

    // The web views the window hosts.
    [[nodiscard]] std::vector<WebView> webviews() const;
    // Handlers see this window's events before the run-event callback does.
    ListenerId on_event(WindowEventHandler handler) const;

private:
    std::shared_ptr<detail::AppCore> core_;
    std::string label_;
};

class WebView {
public:
    WebView(std::shared_ptr<detail::AppCore> core, std::string label, std::string window_label);

    [[nodiscard]] const std::string& label() const { return label_; }
    [[nodiscard]] const std::string& window_label() const { return window_label_; }
    [[nodiscard]] App app() const;

    // The address the web view shows now, asked of the web view at call time.
    Result<url::Url> url() const;
    Status navigate(const url::Url& target) const;
    // Runs the script in the page, on the main thread; `done`, when given,
    // hears on the main thread whether it ran (see Backend::eval).
    Status eval(std::string script, ScriptDone done = {}) const;
    // Sends the event to this web view's page only.
    Status emit(std::string_view event, const Json& payload) const;
    // The window that hosts this web view; fails unless it hosts this one only.
    Result<Window> window() const;

private:
    std::shared_ptr<detail::AppCore> core_;
    std::string label_;
    std::string window_label_;
};

// Opens a window with one web view of the same label.
class WindowBuilder {
public:
    // Fails when the label is not a valid label or a window of that label exists.
    static Result<WindowBuilder> from_config(const App& app, WindowConfig config);

    WindowBuilder& theme(std::optional<Theme> theme);
    WindowBuilder& background_color(std::optional<Rgba> color);
    WindowBuilder& on_navigation(NavigationHook hook);
    WindowBuilder& on_new_window(NewWindowHook hook);
    WindowBuilder& on_download(DownloadHook hook);
    WindowBuilder& on_window_event(WindowEventHandler handler);

    // Opens the window on the main thread and loads its page.
    Result<Window> build();

private:
    WindowBuilder(std::shared_ptr<detail::AppCore> core, WindowConfig config);

    std::shared_ptr<detail::AppCore> core_;
    WindowConfig config_;
    NavigationHook navigation_;
    NewWindowHook new_window_;
    DownloadHook download_;
    WindowEventHandler window_event_;
};

// Labels are made of ASCII letters, digits and "-", "/", ":", "_".
Status check_label(std::string_view label);

// The first page of a window: an absolute URL, or an asset path that the
// framework serves ("index.html" -> "corvane-asset://localhost/index.html").
Result<url::Url> resolve_window_url(std::string_view url);

}  // namespace corvane::fw
