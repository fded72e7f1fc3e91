/*
 * Builds the script that sets up the page object, and reads and writes the JSON texts exchanged
 * with it. The key that page_object_script puts into the settings is the one read_page_message
 * expects back in each message, so both must be given the same key for a window.
 */
#include "framework/gtk/page_channel.h"

#include <array>

#include "framework/gtk/page_process/messages.h"

namespace corvane::fw::gtk {

namespace {

constexpr std::array<std::string_view, 3> kPluginApis = {"deep-link", "notification", "updater"};

// Compares without stopping at the first difference, so that the time taken
// tells nothing about how much of a guessed key was right.
bool same_key(std::string_view given, std::string_view key) {
    // Also keeps given[i] within range in the loop below.
    if (given.size() != key.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < key.size(); ++i) {
        // Equal bytes give 0; 'a' and 'b' give 3, and the OR keeps such a bit to the end.
        difference |= static_cast<unsigned char>(given[i] ^ key[i]);
    }
    return difference == 0;
}

}  // namespace

std::string page_object_script(std::string_view key, std::string_view label,
                               const std::vector<std::string>& page_scripts) {
    Json plugins = Json::array();
    for (const auto& name : page_scripts) {
        for (const auto api : kPluginApis) {
            if (name == api) plugins.push_back(name);
        }
    }
    const Json settings = {{"key", std::string(key)},
                           {"label", std::string(label)},
                           {"plugins", plugins},
                           {"channel", page_process::kChannelFunction}};
    // The JSON text serves as the argument of the call, so quotes in the label are escaped by the
    // dump.
    return "(" + std::string(page_object_source()) + ")(" + json::dump(settings) + ");";
}

Result<PageCall> read_page_message(std::string_view text, std::string_view key) {
    // Checked before parsing, so that an overlong text costs no parse; exactly kMaxMessageBytes
    // still passes.
    if (text.size() > kMaxMessageBytes) return fail("the call is too long");
    auto message = json::parse(text);
    if (!message || !message->is_object()) return fail("the call is not a JSON object");
    const auto given = json::string_member(*message, "key");
    if (!given || !same_key(*given, key)) {
        return fail("the call did not come from the page's own global object");
    }
    auto command = json::string_member(*message, "command");
    if (!command) return fail("the call names no command");
    const auto args = message->find("args");
    // A call without args is valid and carries null.
    return PageCall{std::move(*command), args == message->end() ? Json(nullptr) : *args};
}

std::string answer_text(bool ok, const Json& value) {
    return json::dump(Json{{"ok", ok}, {ok ? "value" : "error", value}});
}

}  // namespace corvane::fw::gtk
