#pragma once
// Showing the viewer's notification requests while the app runs.
#include "framework/app.h"
#include "app/notification.h"
#include "app/toast_poster.h"

namespace corvane::app {

// Whether the request may be shown now: always, unless it is background-only
// and window `main` is in front of the person (focused, visible and not
// minimised, as far as the window can tell).
bool notification_wanted(const fw::App& app, const NotificationRequest& request);

// On the main thread, for each valid notify line in arrival order: posts the
// toast when notification_wanted says so. The poster only hands the toast on;
// a failure it returns is written to standard error; the viewer is not told.
void deliver_notification(const fw::App& app, const NotificationRequest& request,
                          const ToastPoster& poster);

}  // namespace corvane::app
