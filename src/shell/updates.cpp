/*
 * Answers the page's two update commands, both of which pass through one caller check before
 * anything else. A refusal from that check is returned with its text unchanged; after it, starting
 * still refuses, while the status command reads the shared update state.
 */
#include "shell/updates.h"

#include <cstdlib>

#include "app/state.h"
#include "shell/caller.h"

namespace corvane::shell {

Result<url::Url> check_update_caller(const fw::App& app, std::string_view window_label,
                                     const fw::WebView& caller) {
    const ViewerAddressCopy viewer = copy_viewer_address(app);
    if (viewer.broken) return fail(std::string(kViewerStateUnavailable));
    if (!viewer.address) return fail(std::string(kViewerNotReady));

    auto page = caller.url();
    if (!page) return fail(page.error());
    // Set to anything, CORVANE_BIN names a development runtime.
    const bool development_runtime = std::getenv("CORVANE_BIN") != nullptr;
    // The three conditions share one refusal text, so the caller cannot tell which of them failed.
    if (window_label != "main" || !at_viewer_origin(*page, *viewer.address) ||
        development_runtime) {
        return fail(std::string(kUpdatesOnlyInstalled));
    }
    return *viewer.address;
}

Status desktop_update_start(const fw::App& app, std::string_view window_label,
                            const fw::WebView& caller) {
    if (auto checked = check_update_caller(app, window_label, caller); !checked) {
        return fail(checked.error());
    }
    return fail(std::string(kUseWindowsInstaller));
}

Result<Json> desktop_update_status(const fw::App& app, std::string_view window_label,
                                   const fw::WebView& caller) {
    if (auto checked = check_update_caller(app, window_label, caller); !checked) {
        return fail(checked.error());
    }
    const auto updates = app.state<app::UpdateState>();
    if (!updates) return fail(std::string(kUpdateStatusUnavailable));
    const auto status = updates->status.lock();
    // A broken lock is refused like a missing state, so its content is not read.
    if (status.broken()) return fail(std::string(kUpdateStatusUnavailable));
    // The result is copied while the local `status` still holds the lock, which is released on
    // return.
    return *status;
}

}  // namespace corvane::shell
