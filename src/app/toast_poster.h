#pragma once
// Posting toasts. On Linux a toast is a freedesktop notification sent with
// libnotify over the session bus. Callers that post take a ToastPoster, so that
// tests can hand in a fake.
#include <functional>
#include <string_view>

#include "common/result.h"
#include "app/notification.h"

namespace corvane::app {

// Shows one toast, or fails with one of the texts "no-xml", "invalid-xml",
// "no-toast", "no-notifier" or "refused".
using ToastPoster = std::function<Status(const NotificationRequest&)>;

// Posts the request as a freedesktop notification: the summary is the title;
// the body is the subtitle and the body, each on its own line when not blank,
// markup-escaped when the server renders body markup; activating it opens the
// launch address (the "default" action, also sent as the hint
// "x-corvane-launch"). Fails with "invalid-xml" when the toast XML is not well
// formed, "no-notifier" when no notification server answers on the session bus,
// "no-toast" when the notification cannot be made and "refused" when the server
// does not take it. Blocks on the bus; call it from one thread at a time.
Status post_toast(const NotificationRequest& request);

}  // namespace corvane::app
