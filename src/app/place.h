#pragma once
// The check of a viewer place: the path-and-query part of a viewer address.
#include <optional>
#include <string>
#include <string_view>

namespace corvane::app {

// A copy of `place` when it is 2 to 2048 bytes of UTF-8, begins with "/?" and
// holds no backslash, control character or Unicode white space; else none.
std::optional<std::string> validate_place(std::string_view place);

}  // namespace corvane::app
