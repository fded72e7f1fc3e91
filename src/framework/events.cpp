#include "framework/events.h"

namespace corvane::fw {

Status check_event_name(std::string_view name) {
    const auto allowed = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '/' || c == ':' || c == '_';
    };
    if (name.empty()) return fail("an event name must not be empty");
    for (const char c : name) {
        if (!allowed(c)) {
            return fail("event name `" + std::string(name) +
                        "` may hold only ASCII letters, digits and -, /, :, _");
        }
    }
    return {};
}

std::string page_event_script(std::string_view name, const Json& payload) {
    const Json message = {{"event", std::string(name)}, {"payload", payload}};
    return "window.__CORVANE_SHELL__&&window.__CORVANE_SHELL__.__deliverEvent(" +
           json::dump(message) + ")";
}

}  // namespace corvane::fw
