#pragma once
// JSON helpers over nlohmann::json. Parsing never throws.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace corvane {

using Json = nlohmann::json;

namespace json {

// Parses one whole JSON text; trailing white space is allowed, anything else
// after the value is an error. Invalid UTF-8, a leading byte-order mark, and
// arrays or objects nested more than 512 deep, are errors. Of duplicate keys
// in an object the last one wins.
std::optional<Json> parse(std::string_view text);

// The same, with the reason on failure (the reader's own text for a syntax
// error, for example "syntax error while parsing value - invalid literal; last
// read: 'x'").
Result<Json> parse_or_error(std::string_view text);

// The member `name` of an object when it is a string.
std::optional<std::string> string_member(const Json& value, std::string_view name);

// The member `name` of an object when it is a boolean.
std::optional<bool> bool_member(const Json& value, std::string_view name);

// The member `name` of an object when it is an integer read without a sign,
// fraction or exponent (16, not -0, 16.0 or 1e3). Numbers beyond 2^64-1 are
// read as floating point, so they are refused too.
std::optional<std::uint64_t> u64_member(const Json& value, std::string_view name);

// Compact serialisation that never throws: invalid UTF-8 is replaced. Control
// characters are written as \u00xx in lower case; "/" is not escaped.
std::string dump(const Json& value);

// The same, indented by `indent` spaces per level with "\n" line breaks.
std::string dump_pretty(const Json& value, int indent = 2);

// Appends `text` as a JSON string exactly as dump writes it, for writers that
// build their text directly.
void append_quoted(std::string& out, std::string_view text);

}  // namespace json
}  // namespace corvane
