/*
 * Settles what a child process inherits by recording changes on a Command over the shell's
 * environment, which itself is only read. Launcher variables come from a table parsed once from
 * embedded JSON; the sanitizing step matches each shell variable against it and then decides
 * NODE_OPTIONS. The lookup function reads the command's recorded changes, so it sees that outcome
 * only when called afterwards. The PATH builder works apart from this: it returns a string and
 * leaves the command alone.
 */
#include "viewer/child_env.h"

#include <algorithm>

#include "common/json.h"
#include "common/text.h"
#include "common/windows_path.h"
#include "platform/paths.h"
#include "viewer/launcher_variables.h"

namespace corvane::viewer {

namespace fs = std::filesystem;

namespace {

// Both names start with "CMUX_", a prefix in the embedded table, so the child loses these two
// variables once their values have been read here.
constexpr std::string_view kSavedNodeOptions = "CMUX_ORIGINAL_NODE_OPTIONS";
constexpr std::string_view kSavedNodeOptionsMarker = "CMUX_ORIGINAL_NODE_OPTIONS_PRESENT";

void append_strings(const Json& array, auto&& add) {
    if (!array.is_array()) return;
    for (const auto& element : array) {
        if (element.is_string()) add(element.get<std::string>());
    }
}

// The UTF-8 test comes first, so a name with a malformed byte is kept even when it starts with a
// listed prefix.
bool is_launcher_variable(const LauncherVariables& table, std::string_view name) {
    if (!text::is_valid_utf8(name)) return false;
    if (table.names.contains(std::string(name))) return true;
    return std::ranges::any_of(table.prefixes,
                               [&](const std::string& prefix) { return name.starts_with(prefix); });
}

// A POSIX path as equality sees it: rooted or not, and its components
// without empty and "." ones.
std::pair<bool, std::vector<std::string_view>> components_of(std::string_view path) {
    // These views point into the caller's text, which must outlive the result.
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    // A missing slash is clamped to the end, so the last pass sets pos to size + 1 and stops.
    // "/a//./b/" gives rooted with {"a", "b"}; ".." stays a component, so "/a/../b" differs from
    // "/b".
    while (pos <= path.size()) {
        const std::size_t slash = std::min(path.find('/', pos), path.size());
        const auto part = path.substr(pos, slash - pos);
        if (!part.empty() && part != ".") parts.push_back(part);
        pos = slash + 1;
    }
    return {path.starts_with('/'), std::move(parts)};
}

}  // namespace

LauncherVariables parse_launcher_variables(std::string_view json) {
    LauncherVariables table;
    const auto root = json::parse(json);
    if (!root || !root->is_object()) return table;
    if (const auto it = root->find("prefixes"); it != root->end()) {
        append_strings(*it, [&](std::string s) { table.prefixes.push_back(std::move(s)); });
    }
    if (const auto it = root->find("names"); it != root->end() && it->is_object()) {
        for (const auto& group : *it) {
            append_strings(group, [&](std::string s) { table.names.insert(std::move(s)); });
        }
    }
    return table;
}

const LauncherVariables& load_launcher_variables() {
    static const LauncherVariables table = parse_launcher_variables(launcher_variables_json());
    return table;
}

void sanitize_child_environment(platform::Command& command,
                                const platform::Environment& shell_env) {
    const auto& table = load_launcher_variables();
    std::optional<std::string> saved;
    std::optional<std::string> marker;
    for (const auto& var : shell_env.vars()) {
        if (var.name == kSavedNodeOptions) saved = var.value;
        if (var.name == kSavedNodeOptionsMarker) marker = var.value;
        if (is_launcher_variable(table, var.name)) command.remove_env(var.name);
    }
    // Without the marker, the child's NODE_OPTIONS is left as it was. With marker "1" and a
    // non-empty saved copy, that copy is set; any other marker value, or an empty or absent copy,
    // removes the variable.
    if (!marker) return;
    if (*marker == "1" && saved && !saved->empty()) {
        command.set_env("NODE_OPTIONS", *saved);
    } else {
        command.remove_env("NODE_OPTIONS");
    }
}

std::optional<std::string> child_environment_value(const platform::Command& command,
                                                   std::string_view name,
                                                   const platform::Environment& shell_env) {
    // Searching from the back lets a later change override an earlier one, and a match ends the
    // lookup without asking the shell.
    const auto change = std::ranges::find_if(command.env.rbegin(), command.env.rend(),
                                             [&](const auto& c) { return c.name == name; });
    if (change != command.env.rend()) return change->value;
    return shell_env.get(name);
}

void push_unique_path(std::vector<fs::path>& list, fs::path path) {
    if (path.empty()) return;
    // The key views the path's own text, so the move into the list comes after the last
    // comparison. The first spelling listed is the one kept.
    const auto key = components_of(path.native());
    const bool listed = std::ranges::any_of(
        list, [&](const fs::path& entry) { return components_of(entry.native()) == key; });
    if (!listed) list.push_back(std::move(path));
}

std::optional<std::string> build_child_path(const fs::path& program,
                                            const platform::Environment& shell_env) {
    std::vector<fs::path> list;
    // Earlier entries win in a PATH search, so this folder goes first. A bare program name has an
    // empty parent, which is not added.
    push_unique_path(list, program.parent_path());
    // Only an absolute HOME: a relative entry would make the child search
    // folders relative to its working directory.
    if (const auto home = platform::home_folder(shell_env)) {
        for (const auto tools : kUserToolFolders) push_unique_path(list, fs::path(*home) / tools);
    }
    if (const auto inherited = shell_env.get("PATH")) {
        std::string_view rest = *inherited;
        while (true) {
            const std::size_t colon = rest.find(':');
            push_unique_path(list, fs::path(rest.substr(0, colon)));
            // Leaving before the prefix is removed matters: npos + 1 wraps to 0, so the same last
            // entry would be read forever.
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }

    // An empty PATH would make the child search its working directory.
    if (list.empty()) return std::nullopt;
    std::string joined;
    for (const auto& entry : list) {
        // Inherited entries were split at ":", so only the program's folder or a home tool folder
        // can hold one; the whole PATH is then given up, not just that entry.
        if (entry.native().find(':') != std::string::npos) return std::nullopt;
        if (!joined.empty()) joined.push_back(':');
        joined += entry.native();
    }
    return joined;
}

}  // namespace corvane::viewer
