#pragma once
// The embedded launcher variable table as JSON text:
// {"prefixes": [...], "names": {"claude_code": [...], "codex": [...],
//  "other_agents": [...], "terminal": [...]}}.
#include <string_view>

namespace corvane::viewer {

std::string_view launcher_variables_json();

}  // namespace corvane::viewer
