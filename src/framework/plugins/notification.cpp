/*
 * Answers a page's notification commands with fixed replies and forwards the notifications
 * themselves to the poster. handle picks the reply by command name; for "notify", "show" and
 * "batch" it first extracts the options with options_of, then resolves the call, then passes each
 * object to post. Malformed options still resolve with null, so the page sees no error for them.
 */
#include "framework/plugins/notification.h"

#include <set>
#include <utility>

#include "framework/app.h"
#include "framework/invoke.h"

namespace corvane::fw {

namespace {

// The page sends its options as the member "options", or as the arguments themselves.
Json options_of(const Invoke& call) {
    // Null stands for "no options"; post and the batch branch both skip what is not an object.
    if (!std::holds_alternative<Json>(call.payload())) return nullptr;
    const Json& args = std::get<Json>(call.payload());
    if (!args.is_object()) return nullptr;
    // {"options": {"title": "a"}} yields the inner object, while {"options": 5} falls through and
    // yields the whole arguments.
    if (const auto options = args.find("options"); options != args.end() && options->is_object()) {
        return *options;
    }
    return args;
}

}  // namespace

NotificationPlugin::NotificationPlugin(PageNotificationPoster poster)
    : poster_(std::move(poster)) {}

Status NotificationPlugin::start(App&) { return {}; }

void NotificationPlugin::post(const Json& options) const {
    // The poster only queues the notification, so it is called right here,
    // after the answer, on the thread of the call; nothing piles up in
    // between.
    if (poster_ && options.is_object()) poster_(options);
}

bool NotificationPlugin::handle(Invoke& call, std::string_view command) {
    static const std::set<std::string_view> answer_null = {
        "cancel",
        "create_channel",
        "delete_channel",
        "register_listener",
        "register_action_types",
        "remove_active",
    };
    static const std::set<std::string_view> answer_list = {"get_active", "get_pending",
                                                           "list_channels"};
    if (command == "is_permission_granted") {
        call.resolve(true);
    } else if (command == "request_permission" || command == "permission_state" ||
               command == "check_permissions") {
        call.resolve("granted");
    } else if (command == "notify" || command == "show") {
        // A copy, taken before the call is answered, so that posting no longer needs the call.
        const Json options = options_of(call);
        call.resolve(nullptr);
        post(options);
    } else if (command == "batch") {
        const Json args = options_of(call);
        call.resolve(nullptr);
        if (args.is_object()) {
            const auto list = args.find("notifications");
            if (list != args.end() && list->is_array()) {
                std::size_t shown = 0;
                for (const auto& one : *list) {
                    // The count is compared before it is raised: of 20 entries, those at 0 to 15
                    // are posted and the one at 16 ends the loop. Entries that are not objects use
                    // up the limit too, though post drops them.
                    if (shown++ == kMaxBatchNotifications) break;
                    post(one);
                }
            }
        }
    } else if (answer_list.contains(command)) {
        call.resolve(Json::array());
    } else if (answer_null.contains(command)) {
        call.resolve(nullptr);
    } else {
        // An unknown command leaves the call unresolved here.
        return false;
    }
    return true;
}

}  // namespace corvane::fw
