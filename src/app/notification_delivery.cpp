#include "app/notification_delivery.h"

#include <cstdio>
#include <string>

namespace corvane::app {

bool notification_wanted(const fw::App& app, const NotificationRequest& request) {
    if (!request.background_only) return true;
    const auto main = app.window("main");
    if (!main) return true;
    // Each question settles the matter unless the answer says the person may
    // be looking at the window; an answer that cannot be had counts towards
    // posting for the first two and against it for the last.
    const auto focused = main->is_focused();
    if (!focused || !*focused) return true;
    const auto visible = main->is_visible();
    if (!visible || !*visible) return true;
    const auto minimized = main->is_minimized();
    return minimized && *minimized;
}

void deliver_notification(const fw::App& app, const NotificationRequest& request,
                          const ToastPoster& poster) {
    if (!notification_wanted(app, request) || !poster) return;
    if (const auto posted = poster(request); !posted) {
        const std::string line =
            "[corvane-desktop] a notification could not be posted: " + posted.error() + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
}

}  // namespace corvane::app
