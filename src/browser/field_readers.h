#pragma once
// Readers over JSON values shared by the broker interface reader and the
// agent switch. They only look at their arguments.
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace corvane::browser {

// The text member `key` of the object `value`, or "<key> must be a string"
// when `value` is no object or the member is missing or not a text.
Result<std::string> read_string_field(const Json& value, std::string_view key);

// The array member `key` of the object `value` as texts, in order with repeats;
// "<key> must be a list" when `value` is no object or the member is missing or
// not an array; "<key> holds a non-string" at the first entry that is no text.
Result<std::vector<std::string>> read_string_list(const Json& value, std::string_view key);

// The names of the enabled tool groups of a viewer's `tool_groups` array, in
// order: each entry that is an object with `enabled` exactly true and a text
// `group` other than "browser". Anything else is skipped.
std::vector<std::string> enabled_tool_group_names(const Json& groups);

}  // namespace corvane::browser
