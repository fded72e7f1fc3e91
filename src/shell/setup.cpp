/*
 * Builds window `main` from its configuration and wires it to links, downloads, toasts and the
 * viewer. The hooks go on the builder before the window exists; then come the title bar, the deep
 * links and the toast clicks, and last the port, the built-in browser and the viewer's start. A
 * missing configuration, a failed build or an error from the current deep links ends setup before
 * the viewer is started.
 */
#include "shell/setup.h"

#include <algorithm>

#include "browser/model/push.h"
#include "browser/model/setup.h"
#include "framework/plugins/deep_link.h"
#include "framework/window.h"
#include "platform/environment.h"
#include "platform/net.h"
#include "shell/appearance.h"
#include "shell/deep_links.h"
#include "shell/titlebar.h"
#include "viewer/supervisor.h"

namespace corvane::shell {

namespace {

// Only the request is put to the policy; other events of a download are answered with true.
bool handle_main_download(fw::DownloadEvent& event) {
    if (const auto* requested = std::get_if<fw::DownloadRequested>(&event)) {
        return check_main_download(requested->url);
    }
    return true;
}

}  // namespace

SetupServices default_setup_services() {
    auto notifications = std::make_shared<app::NotificationPoster>();
    auto viewer = viewer::real_viewer_system();
    // The callback keeps its own share of the poster that is also returned in `notifications`, so
    // the viewer's toasts go through the object on which setup_app registers the click handler.
    viewer.post_toast = [notifications](const app::NotificationRequest& request) -> Status {
        // A toast beyond those already waiting is dropped.
        (void)notifications->post(request, app::ToastSource::Viewer);
        // Success means that the request was passed on, not that a toast was shown.
        return {};
    };
    return SetupServices{
        .open_link = open_link_in_default_browser,
        .probe_port = [] { return platform::probe_viewer_port(); },
        .viewer = std::move(viewer),
        .notifications = std::move(notifications),
    };
}

Status setup_app(fw::App& app, const SetupServices& services) {
    const auto& windows = app.config().windows;
    const auto entry = std::find_if(windows.begin(), windows.end(),
                                    [](const fw::WindowConfig& w) { return w.label == "main"; });
    if (entry == windows.end()) return fail("the main window configuration is missing");

    const Appearance appearance =
        read_stored_appearance(appearance_preference_path(platform::Environment::current()));

    auto builder = fw::WindowBuilder::from_config(app, *entry);
    if (!builder) return fail(builder.error());
    // Set before the build, so that the window is created with its theme and background; System
    // leaves what the configuration gave.
    switch (appearance) {
        case Appearance::Dark:
            builder->theme(fw::Theme::Dark).background_color(kDarkBackground);
            break;
        case Appearance::Light:
            builder->theme(fw::Theme::Light).background_color(kLightBackground);
            break;
        case Appearance::System:
            break;
    }
    // What window main hands to the default browser.
    const LinkOpener open_link = once_in_a_span(services.open_link);
    builder->on_navigation([open_link](const url::Url& target) {
        return redirect_external_navigation(target, open_link);
    });
    builder->on_new_window([open_link](const url::Url& target, const fw::NewWindowFeatures&) {
        return handle_new_window_request(target, open_link) == NewWindowDecision::Allow
                   ? fw::NewWindowAnswer::Allow
                   : fw::NewWindowAnswer::Deny;
    });
    builder->on_download(
        [](fw::WebView&, fw::DownloadEvent& event) { return handle_main_download(event); });
    const auto built = builder->build();
    if (!built) return fail(built.error());

    // The page-drawn title bar goes on where the platform offers the window's
    // native side; on Linux it does not, and window `main` keeps its frame.
    if (auto target = native_titlebar_target(*built)) {
        // The task owns the target, since the local one ends with this block.
        app.run_on_main_thread([target = std::move(*target)] {
            install_titlebar_input(target.native, target.handle);
        });
    }

    if (const auto deep_links = app.plugin<fw::DeepLinkPlugin>()) {
        // The listener holds the app weakly and ignores an event that comes after the app is gone.
        const fw::WeakApp weak = app.weak();
        (void)deep_links->listen([weak](const fw::Event& event) {
            if (const auto live = weak.lock()) handle_deep_link_event(*live, event);
        });
        // Asked for once the listener is in place, so that a link arriving in between is not
        // missed.
        const auto current = deep_links->get_current();
        if (!current) return fail(current.error());
        if (*current) open_deep_link_urls(app, **current);
    }

    if (services.notifications) {
        const fw::WeakApp weak = app.weak();
        services.notifications->on_activated([weak](std::string launch_address) {
            // The opening is moved to the main thread; the task carries its own app handle and
            // address, since both locals end with this call.
            const auto live = weak.lock();
            if (!live) return;
            (void)live->run_on_main_thread([app = *live, launch_address]() mutable {
                open_notification_link(app, launch_address);
            });
        });
    }

    // One probed port goes to both the built-in browser and the viewer run, so that the two agree
    // on it.
    const std::uint16_t port = services.probe_port();
    browser::setup_built_in_browser(app, port, browser::schedule_browser_state_push);
    viewer::start_viewer_runtime(app, viewer::make_viewer_run(port, services.viewer), false);
    return {};
}

}  // namespace corvane::shell
