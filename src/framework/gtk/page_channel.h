#pragma once
// The channel between a page and the backend: the page object script with
// its settings, the messages the page object sends and the answers it reads.
//
// A message is the JSON text {"key": ..., "command": ..., "args": ...}; the
// answer is {"ok": true, "value": ...} or {"ok": false, "error": ...}.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace corvane::fw::gtk {

// The longest message text taken from a page.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{16} * 1024 * 1024;

// The text of src/framework/page/page_object.js (a function expression).
std::string_view page_object_source();

// The script injected into a page: the page object for the window `label`,
// with the call key and the plug-in APIs named in `page_scripts` (names
// other than the plug-ins' are ignored).
std::string page_object_script(std::string_view key, std::string_view label,
                               const std::vector<std::string>& page_scripts);

struct PageCall {
    std::string command;
    Json args;
};

// Reads one message; an error when it is too long, is not such an object,
// or does not carry `key`.
Result<PageCall> read_page_message(std::string_view text, std::string_view key);

// The answer text the page object reads.
std::string answer_text(bool ok, const Json& value);

}  // namespace corvane::fw::gtk
