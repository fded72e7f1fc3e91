#pragma once
// The URL Standard's own test suite (urltestdata.json), read for the
// conformance test and the parse benchmark.
#include <optional>
#include <string>

#include "common/json.h"

namespace corvane::test {

// The suite as JSON; none when the file cannot be read or parsed. The
// suite's inputs hold lone UTF-16 surrogates written as \uXXXX escapes,
// which a JSON parser rightly refuses; a browser turns each of them into
// U+FFFD before the URL parser sees the text, so this does the same.
std::optional<Json> load_url_suite(const std::string& path);

}  // namespace corvane::test
