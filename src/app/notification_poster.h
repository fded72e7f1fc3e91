#pragma once
// The running program's toasts: posted one at a time, in the order given, on
// a thread of the poster's own, so that no caller ever waits on the
// notification server. Each call to the server may take
// kNotificationCallTimeout; a slow or silent server therefore holds up only
// the toasts behind it, and those are bounded per source.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/notification.h"
#include "app/toast_poster.h"

namespace corvane::app {

// Where a toast comes from: the viewer's notify lines or a page's own
// notification. Each source has its own bound and its own failure line.
enum class ToastSource { Viewer, Page };

// How one post ended: success, or the failure text.
using PostOutcome = std::function<void(Status)>;
// Whether a waiting toast is still to be shown; asked right before it is.
using StillWanted = std::function<bool()>;

// At most this many toasts of one source wait, the one being posted included.
inline constexpr std::size_t kMaxWaitingToasts = 16;

struct NotificationPosterOptions {
    // The bus to post on; the session bus when none.
    std::optional<std::string> bus_address;
    std::chrono::milliseconds call_timeout = kNotificationCallTimeout;
    std::size_t max_waiting = kMaxWaitingToasts;
    // Takes each failure line (with its line feed); standard error when none.
    std::function<void(std::string_view line)> report;
};

class NotificationPoster {
public:
    explicit NotificationPoster(NotificationPosterOptions options = {});
    // Drops, untold, the toast under way (its call cancelled) and those
    // waiting, and lets go of the poster's loop and bus connection.
    ~NotificationPoster();
    NotificationPoster(const NotificationPoster&) = delete;
    NotificationPoster& operator=(const NotificationPoster&) = delete;

    // Queues the toast and returns at once; false, and the toast is dropped,
    // when `source` has as many waiting as it may. A failure to post is
    // reported later, as "[corvane-desktop] a notification could not be
    // posted: " (viewer) or "[corvane-desktop] a page's notification was not
    // shown: " (page) followed by the failure text. `outcome`, when given,
    // hears on the poster's thread how the post ended (the failure text).
    // `wanted`, when given, is asked on the poster's thread right before the
    // toast goes to the server: when false the toast is dropped without a
    // report, and `outcome` is let go unheard.
    bool post(const NotificationRequest& request, ToastSource source, PostOutcome outcome = {},
              StillWanted wanted = {});

    // Called, on the poster's thread, with the launch address of a posted
    // toast that the person activated.
    void on_activated(std::function<void(std::string launch_address)> handler);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace corvane::app
