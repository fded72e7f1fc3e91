// The script that delivers an event to a page from its payload serialised
// once beforehand: the same bytes as the whole message serialised.
#include <gtest/gtest.h>

#include "framework/events.h"

namespace corvane::fw {
namespace {

TEST(PageEventScript, FromTextIsTheWholeMessageSerialised) {
    const Json payloads[] = {
        nullptr,
        Json::object(),
        Json{{"b", 1}, {"a", {"x", "\"quoted\"\n", "é"}}},
        Json::array({1.5, true, "</script>"}),
    };
    for (const auto& payload : payloads) {
        for (const char* name : {"corvane-browser-state", "plugin:event/a_b"}) {
            // The message object as JSON writes it whole.
            const Json message = {{"event", name}, {"payload", payload}};
            EXPECT_EQ(page_event_script_text(name, json::dump(payload)),
                      "window.__CORVANE_SHELL__&&window.__CORVANE_SHELL__.__deliverEvent(" +
                          json::dump(message) + ")")
                << payload.dump();
        }
    }
    EXPECT_EQ(page_event_script_text("e", "{}"),
              R"(window.__CORVANE_SHELL__&&window.__CORVANE_SHELL__.__deliverEvent({"event":"e","payload":{}}))");
}

}  // namespace
}  // namespace corvane::fw
