#pragma once
// Posting toasts. On Linux a toast is a freedesktop notification, sent over
// the session bus with GDBus. Callers that post take a ToastPoster, so that
// tests can hand in a fake.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"
#include "app/notification.h"

extern "C" {
typedef struct _GVariant GVariant;                // NOLINT: as GLib declares it
typedef struct _GDBusConnection GDBusConnection;  // NOLINT: as GLib declares it
}

namespace corvane::app {

// Hands one toast on, or fails with one of the texts "no-xml", "invalid-xml",
// "no-toast", "no-notifier" or "refused".
using ToastPoster = std::function<Status(const NotificationRequest&)>;

// How long one call to the notification server may take.
inline constexpr std::chrono::milliseconds kNotificationCallTimeout{5000};

// The notification server's names on the bus.
inline constexpr const char* kNotificationsName = "org.freedesktop.Notifications";
inline constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
inline constexpr const char* kNotificationsInterface = "org.freedesktop.Notifications";
// The action that activating the notification itself invokes.
inline constexpr const char* kDefaultAction = "default";

// The pieces of one notification: the summary is the title; the body is the
// subtitle and the body, each on its own line when not blank, markup-escaped
// when the server renders body markup; activating it opens the launch address
// (the "default" action, also sent as the hint "x-corvane-launch"); the hint
// "desktop-entry" names the program's desktop entry.
struct ToastMessage {
    ToastContent content;
    // "invalid-xml" when the toast XML is not well formed.
    static Result<ToastMessage> from(const NotificationRequest& request);
    // Whether a GetCapabilities reply lists "body-markup".
    static bool renders_body_markup(GVariant* capabilities_reply);
    // The floating parameters of the Notify call.
    [[nodiscard]] GVariant* notify_parameters(bool body_markup) const;
};

// A new reference to the session bus, or none when the environment reaches
// none (platform::session_bus_reachable). GLib is never left to start one for
// the display: that bus, and what it starts, would outlive the program.
GDBusConnection* session_bus_if_reachable();

// Posts the request as a freedesktop notification on the session bus and
// waits for the server, at most kNotificationCallTimeout per call. Fails with
// "invalid-xml" when the toast XML is not well formed, "no-notifier" when no
// session bus is reachable or no notification server answers on it and
// "refused" when the server does not take the notification. For one-shot
// posting; the running program posts through NotificationPoster, which
// never blocks its caller.
Status post_toast(const NotificationRequest& request);

}  // namespace corvane::app
