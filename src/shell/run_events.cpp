/*
 * Connects the loop's events and the page loads of window `main` to the viewer's quit flow, child
 * process and first navigation. Ending events stop the child, while close requests and exit
 * requests without a code are prevented first and then handed to handle_quit_request.
 */
#include "shell/run_events.h"

#include <optional>
#include <string>

#include "framework/assets.h"
#include "app/state.h"
#include "url/url.h"
#include "viewer/navigation.h"
#include "viewer/quit.h"
#include "viewer/status.h"

namespace corvane::shell {

void handle_run_event(fw::App& app, fw::RunEvent& event) {
    if (const auto* ending = std::get_if<fw::ExitEvent>(&event)) {
        if (ending->forced) {
            viewer::stop_viewer_child_now(app);
        } else {
            viewer::stop_viewer_child(app);
        }
    } else if (auto* exit = std::get_if<fw::ExitRequestedEvent>(&event)) {
        // An exit with a code is the program's own (the shutdown): it goes ahead.
        if (!exit->code) {
            exit->prevent();
            viewer::handle_quit_request(app);
        }
    } else if (auto* window = std::get_if<fw::WindowEvent>(&event)) {
        if (std::holds_alternative<fw::PageEnded>(window->kind) && window->label == "main") {
            viewer::forget_quit_check(app);
            return;
        }
        auto* close = std::get_if<fw::CloseRequested>(&window->kind);
        if (close && window->label == "main") {
            // Prevented before the quit flow starts, so that this request does not close the
            // window by itself; a nonzero signal number marks the asker as a signal, not a person.
            close->prevent();
            viewer::handle_quit_request(app, close->ending_signal != 0
                                                 ? viewer::QuitAsker::EndingSignal
                                                 : viewer::QuitAsker::Person);
        }
    }
}

void handle_page_load(fw::WebView& webview, const fw::PageLoadPayload& payload) {
    if (payload.event != fw::PageLoadEvent::Finished || webview.label() != "main") return;
    // Other pages finish loading in `main` too; only one from the app's own assets counts as the
    // splash page.
    if (!fw::is_asset_origin(payload.url)) return;

    // Statuses pushed while the splash page was still loading found no
    // status function on it.
    viewer::show_kept_status(webview);

    const fw::App app = webview.app();
    const auto viewer = app.state<app::ViewerState>();
    if (!viewer) return;
    bool broken = false;
    std::optional<std::string> address;
    {
        // The flag is set and the address read under one lock, so no other holder comes between
        // the two. The block ends before the status push or navigation below, which run without
        // it.
        auto fields = viewer->fields.lock();
        broken = fields.broken();
        if (!broken) {
            fields->shell_loaded = true;
            if (fields->viewer_url) address = url::href(*fields->viewer_url);
        }
    }
    if (broken) {
        viewer::push_viewer_status(app, "viewer navigation state is unavailable", true);
        return;
    }
    // With no address yet the splash page stays, and shell_loaded remains noted.
    if (address) viewer::navigate_viewer(app, *address);
}

}  // namespace corvane::shell
