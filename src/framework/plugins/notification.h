#pragma once
// The notification plug-in. Its page commands answer as a desktop where
// notifications are allowed; a page's own notification ("notify", "show",
// each entry of "batch") goes to the poster the program gives, called on the
// thread of the call (the main thread) after the call was answered. The
// poster must not block: it queues the notification and bounds its queue.
#include <functional>

#include "common/json.h"
#include "framework/plugin.h"

namespace corvane::fw {

// Shows one notification described by the page's options object.
using PageNotificationPoster = std::function<void(const Json& options)>;

// At most this many notifications of one "batch" are shown.
inline constexpr std::size_t kMaxBatchNotifications = 16;

class NotificationPlugin : public Plugin {
public:
    // Without a poster a page's notification is accepted and not shown.
    explicit NotificationPlugin(PageNotificationPoster poster = {});

    [[nodiscard]] std::string_view name() const override { return "notification"; }
    Status start(App& app) override;
    bool handle(Invoke& call, std::string_view command) override;

private:
    void post(const Json& options) const;

    PageNotificationPoster poster_;
};

}  // namespace corvane::fw
