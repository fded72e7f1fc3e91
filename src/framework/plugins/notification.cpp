#include "framework/plugins/notification.h"

#include <set>

#include "framework/invoke.h"

namespace corvane::fw {

Status NotificationPlugin::start(App&) { return {}; }

// Notifications count as allowed; a page's own notification is accepted and
// not shown (the program posts its notifications natively).
bool NotificationPlugin::handle(Invoke& call, std::string_view command) {
    static const std::set<std::string_view> answer_null = {
        "batch",
        "cancel",
        "create_channel",
        "delete_channel",
        "notify",
        "register_listener",
        "register_action_types",
        "remove_active",
        "show",
    };
    static const std::set<std::string_view> answer_list = {"get_active", "get_pending",
                                                           "list_channels"};
    if (command == "is_permission_granted") {
        call.resolve(true);
    } else if (command == "request_permission" || command == "permission_state" ||
               command == "check_permissions") {
        call.resolve("granted");
    } else if (answer_list.contains(command)) {
        call.resolve(Json::array());
    } else if (answer_null.contains(command)) {
        call.resolve(nullptr);
    } else {
        return false;
    }
    return true;
}

}  // namespace corvane::fw
