/*
 * Opens, reopens and hides the separate browser window. Opening reuses a live window when there is
 * one; otherwise a copy of the viewer address is turned into the window's address and
 * configuration, the hooks are attached, and the window is built. Both ways then ensure a tab and
 * only after that mark the browser visible in the shared state. The close handler cancels the
 * close and hides the window, which is why the next opening finds it alive and takes the short
 * way.
 */
#include "browser/window/browser_window.h"

#include <algorithm>
#include <utility>

#include "app/viewer_address.h"
#include "browser/model/operations.h"
#include "browser/url_refusal.h"
#include "framework/window.h"
#include "url/form_urlencoded.h"

namespace corvane::browser {

namespace {

constexpr double kWidth = 1200, kHeight = 820;
constexpr double kMinWidth = 640, kMinHeight = 420;

bool refuse_download(fw::WebView&, fw::DownloadEvent& event) {
    // Only a download that is about to start is asked; the answer to its end
    // is not used.
    return !std::holds_alternative<fw::DownloadRequested>(event);
}

}  // namespace

url::Url browser_window_address(const url::Url& viewer) {
    url::Url address = viewer;
    // One empty segment stands for the path "/", so whatever path the viewer address had is
    // dropped.
    address.path = std::vector<std::string>{""};
    const auto token = url::QueryPairs::from_url(viewer).get("token");
    // The query is built afresh instead of edited, so other viewer pairs do not leak in:
    // `?a=1&token=x&view=y` becomes `?token=x&view=browser`.
    url::QueryPairs query;
    if (token) query.append("token", *token);
    query.append("view", "browser");
    url::set_query(address, query.serialize());
    return address;
}

fw::WindowConfig browser_window_config(const fw::App& app, const url::Url& viewer) {
    fw::WindowConfig config;
    config.label = std::string(kBrowserWindowLabel);
    config.title = std::string(kBrowserWindowTitle);
    config.url = url::href(browser_window_address(viewer));
    config.width = kWidth;
    config.height = kHeight;
    config.min_width = kMinWidth;
    config.min_height = kMinHeight;
    const auto& windows = app.config().windows;
    const auto main = std::ranges::find(windows, "main", &fw::WindowConfig::label);
    // Without an entry labelled `main` the user agent keeps the configuration's default.
    if (main != windows.end()) config.user_agent = main->user_agent;
    return config;
}

std::string without_address_query(std::string text, const url::Url& address) {
    const std::string named = url::href(address);
    url::Url cut = address;
    url::set_query(cut, std::nullopt);
    const std::string shown = url::href(cut);
    if (named == shown) return text;
    // The search resumes behind the text just written, so a replacement is not scanned again and
    // the loop moves on.
    for (auto at = text.find(named); at != std::string::npos;
         at = text.find(named, at + shown.size())) {
        text.replace(at, named.size(), shown);
    }
    return text;
}

Status open_browser_window(const fw::App& app, BrowserShared& shared) {
    if (const auto window = app.window(kBrowserWindowLabel)) {
        // Brought back as it is: no readiness check, the same address.
        (void)window->show();
        (void)window->unminimize();
        (void)window->focus();
    } else {
        const auto viewer = app::clone_viewer_state(app);
        // Nothing has been made yet at this point, so a later call can simply try again.
        if (!viewer) return fail(std::string(kViewerNotReady));
        const fw::WindowConfig config = browser_window_config(app, *viewer);
        // The same address the configuration received, kept to take the token out of the
        // framework's error texts.
        const auto address = browser_window_address(*viewer);
        auto builder = fw::WindowBuilder::from_config(app, config);
        if (!builder) return fail(without_address_query(std::move(builder.error()), address));
        // The hook keeps the viewer address of this moment for the window's life.
        builder->on_navigation([viewer = *viewer](const url::Url& target) {
            return is_browser_page_address(viewer, target);
        });
        builder->on_new_window([](const url::Url&, const fw::NewWindowFeatures&) {
            return fw::NewWindowAnswer::Deny;
        });
        builder->on_download(refuse_download);
        // The hook holds the application weakly and does nothing once it is gone.
        builder->on_window_event([weak = app.weak()](fw::WindowEvent& event) {
            if (const auto live = weak.lock()) handle_browser_window_close(*live, event);
        });
        auto built = builder->build();
        if (!built) return fail(without_address_query(std::move(built.error()), address));
    }
    // A failure returns before the browser is marked visible, although the window already exists;
    // the next call finds that window and tries the tab again.
    if (auto tab = ensure_browser_tab(*shared.model); !tab) return tab;
    set_browser_visible(app, shared, true);
    return {};
}

void handle_browser_window_close(const fw::App& app, fw::WindowEvent& event) {
    auto* close = std::get_if<fw::CloseRequested>(&event.kind);
    if (!close) return;
    // Comes before the early returns below, so the window survives even when the shared state is
    // absent.
    close->prevent();
    if (const auto window = app.window(kBrowserWindowLabel)) (void)window->hide();
    const auto shared = app.state<BrowserShared>();
    if (!shared) return;
    // Docked with no window over it: the docked pane decides visibility.
    if (shared->window_over_docked.load() || !is_browser_docked(*shared->model)) {
        set_browser_visible(app, *shared, false);
    }
}

}  // namespace corvane::browser
