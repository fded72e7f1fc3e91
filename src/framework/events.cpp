/*
 * Limits event names to a small ASCII alphabet and builds the script text that hands a named event
 * and its JSON payload to the page's global object.
 */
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
    return page_event_script_text(name, json::dump(payload));
}

std::string page_event_script_text(std::string_view name, std::string_view payload_text) {
    // The message object as JSON writes it: its two members in key order.
    std::string script = "window.__CORVANE_SHELL__&&window.__CORVANE_SHELL__.__deliverEvent({\"event\":";
    // The 16 covers the 15 fixed characters still to come: 11 for the payload key, two quotes
    // round the name and two closing brackets.
    script.reserve(script.size() + name.size() + payload_text.size() + 16);
    json::append_quoted(script, name);
    script += ",\"payload\":";
    // Spliced in unescaped, so the caller must pass one complete JSON value.
    script += payload_text;
    script += "})";
    return script;
}

}  // namespace corvane::fw
