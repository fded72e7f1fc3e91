#pragma once
// JSON helpers over nlohmann::json. Parsing never throws.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

using Json = nlohmann::json;

namespace json {

// Parses one whole JSON text; trailing white space is allowed, anything else
// after the value is an error. Invalid UTF-8, and arrays or objects nested
// more than 512 deep, are errors.
std::optional<Json> parse(std::string_view text);

// The member `name` of an object when it is a string.
std::optional<std::string> string_member(const Json& value, std::string_view name);

// The member `name` of an object when it is a boolean.
std::optional<bool> bool_member(const Json& value, std::string_view name);

// Compact serialisation that never throws: invalid UTF-8 is replaced.
std::string dump(const Json& value);

}  // namespace json
}  // namespace corvane
