#pragma once
// The environment of a runtime child: the shell's own, without the session
// variables of coding agents and terminals, with NODE_OPTIONS settled from a
// multiplexer's saved copy, and with a PATH that starts with the runtime's
// folder and the per-user tool folders.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/environment.h"
#include "platform/process.h"

namespace corvane::viewer {

// Variables that no runtime child inherits: exact names and name prefixes.
struct LauncherVariables {
    std::vector<std::string> prefixes;      // in table order
    std::unordered_set<std::string> names;  // all groups together
};

// Reads a table of the form {"prefixes": [...], "names": {"group": [...]}}.
// Elements that are not strings are skipped; a missing member, or one of
// another kind, contributes nothing. A text that does not parse is empty.
LauncherVariables parse_launcher_variables(std::string_view json);

// The embedded table, parsed once on first use; safe to call from any thread.
const LauncherVariables& load_launcher_variables();

// Records on `command` the removal of every launcher variable of `shell_env`
// (names compared byte for byte; names that are not UTF-8 are kept) and the
// child's NODE_OPTIONS from CMUX_ORIGINAL_NODE_OPTIONS_PRESENT and
// CMUX_ORIGINAL_NODE_OPTIONS.
void sanitize_child_environment(platform::Command& command, const platform::Environment& shell_env);

// The value of `name` that the child will receive: the command's last change
// of that name, else the inherited `shell_env` value; none when absent.
std::optional<std::string> child_environment_value(const platform::Command& command,
                                                   std::string_view name,
                                                   const platform::Environment& shell_env);

// Appends `path` unless it is empty or names the same path as an entry
// already listed (repeated "/", a trailing "/" and "." components make no
// difference).
void push_unique_path(std::vector<std::filesystem::path>& list, std::filesystem::path path);

// The child's PATH: the program's folder, $HOME's tool folders, then the
// inherited PATH entries, without duplicates and empty entries. HOME counts
// only when it is absolute. None when an entry holds ":", which a PATH cannot
// carry, or when nothing is left; the child then keeps the inherited PATH.
std::optional<std::string> build_child_path(const std::filesystem::path& program,
                                            const platform::Environment& shell_env);

}  // namespace corvane::viewer
