#include "platform/shell_open.h"

#include <gio/gio.h>

namespace corvane::platform {

Status open_uri(const std::string& uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
    std::string reason = error != nullptr && error->message != nullptr
                             ? std::string(error->message)
                             : std::string("no application could open the address");
    g_clear_error(&error);
    return fail(std::move(reason));
}

}  // namespace corvane::platform
