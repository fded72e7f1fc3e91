/*
 * Works on Windows paths and `;` lists purely as text, without asking the file system.
 * build_windows_child_path brings the pieces together: it gathers the program's folder, the user's
 * tool folders and the given list's entries, in that order, drops repeats, and joins the rest.
 * Repeats are found by comparing components, which ignores the kind and number of separators and
 * "." parts, but heeds letter case and keeps ".." as an ordinary part.
 */
#include "common/windows_path.h"

namespace corvane {

namespace {

constexpr std::string_view kVerbatimPrefix = "\\\\?\\";
constexpr std::string_view kVerbatimUnc = "UNC\\";

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Also true for `C:` alone and for `C:a`, which have a drive but no root.
bool starts_with_drive(std::string_view path) {
    return path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':';
}

// A path that begins with `\\?\` passes this test as well, with "?" as its first component.
bool starts_with_unc(std::string_view path) {
    return path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
}

// A path as equality sees it: its prefix kind, whether it is rooted, and its
// components without empty and "." ones.
struct Components {
    // This view and those in `parts` point into the path that was given, so they must not outlive
    // it.
    std::string_view drive;
    bool unc = false;
    bool rooted = false;
    std::vector<std::string_view> parts;
    bool operator==(const Components&) const = default;
};

// `C:/a//.\b\` gives drive `C:`, rooted, parts `a` and `b`, the same as `C:\a\b`. `C:a` is not
// rooted and so differs from `C:\a`.
Components components_of(std::string_view path) {
    Components out;
    std::size_t pos = 0;
    if (starts_with_unc(path)) {
        out.unc = out.rooted = true;
        pos = 2;
    } else if (starts_with_drive(path)) {
        out.drive = path.substr(0, 2);
        pos = 2;
        out.rooted = pos < path.size() && is_separator(path[pos]);
    } else {
        out.rooted = !path.empty() && is_separator(path[0]);
    }
    while (pos < path.size()) {
        std::size_t end = pos;
        while (end < path.size() && !is_separator(path[end])) ++end;
        const auto part = path.substr(pos, end - pos);
        if (!part.empty() && part != ".") out.parts.push_back(part);
        pos = end + 1;
    }
    return out;
}

// Where the components that a parent can drop begin: after a drive and its
// root, after a root, or after the server and share of a UNC path.
std::size_t body_start(std::string_view path) {
    if (starts_with_unc(path)) {
        // Each round passes one name and the separator behind it: for `\\srv\share\x` the position
        // goes from 2 to 6 to 12, where `x` begins.
        std::size_t pos = 2;
        for (int skipped = 0; skipped < 2 && pos < path.size(); ++skipped) {
            while (pos < path.size() && !is_separator(path[pos])) ++pos;
            if (pos < path.size()) ++pos;
        }
        return pos;
    }
    std::size_t pos = starts_with_drive(path) ? 2 : 0;
    if (pos < path.size() && is_separator(path[pos])) ++pos;
    return pos;
}

}  // namespace

std::string simplify_verbatim_path(std::string_view path) {
    if (!path.starts_with(kVerbatimPrefix)) return std::string(path);
    const auto rest = path.substr(kVerbatimPrefix.size());
    if (rest.starts_with(kVerbatimUnc)) {
        // `\\?\UNC\srv\share` becomes `\\srv\share`.
        return "\\\\" + std::string(rest.substr(kVerbatimUnc.size()));
    }
    // The backslash is required because `C:a` without the prefix would mean a path relative to the
    // drive's current folder. Other verbatim forms are returned unchanged.
    if (rest.size() >= 3 && is_ascii_letter(rest[0]) && rest[1] == ':' && rest[2] == '\\') {
        return std::string(rest);
    }
    return std::string(path);
}

// Quotes are dropped and only shield the semicolons between them: `"a;b";c` gives `a;b` and `c`.
// An unclosed quote shields the rest of the text. Empty entries are kept, so an empty value gives
// one empty entry.
std::vector<std::string> split_windows_path_list(std::string_view value) {
    std::vector<std::string> entries;
    std::string current;
    bool quoted = false;
    for (const char c : value) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ';' && !quoted) {
            entries.push_back(std::move(current));
            // A moved-from string has no guaranteed content, so it is emptied before reuse.
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    entries.push_back(std::move(current));
    return entries;
}

std::optional<std::string> join_windows_path_list(const std::vector<std::string>& entries) {
    std::string joined;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        if (i > 0) joined.push_back(';');
        // The list form cannot express a quote inside an entry, since splitting would drop it, so
        // the whole join gives nothing.
        if (entry.find('"') != std::string::npos) return std::nullopt;
        if (entry.find(';') != std::string::npos) {
            joined += '"' + entry + '"';
        } else {
            joined += entry;
        }
    }
    return joined;
}

std::string join_windows_path(std::string_view folder, std::string_view relative) {
    std::string joined(folder);
    // `C:` joined with `a` stays `C:a`; a backslash would turn it into a path from the drive's
    // root.
    const bool bare_drive = folder.size() == 2 && starts_with_drive(folder);
    if (!folder.empty() && !is_separator(folder.back()) && !bare_drive) joined.push_back('\\');
    joined += relative;
    return joined;
}

// `C:\a\b.exe` gives `C:\a`, and `C:\a` gives `C:\`. `C:\` and a bare `b.exe` both give an empty
// string.
std::string windows_parent_folder(std::string_view path) {
    const std::size_t start = body_start(path);
    std::size_t end = path.size();
    // Steps back over trailing separators and "." components.
    const auto trim = [&] {
        while (end > start) {
            if (is_separator(path[end - 1])) {
                // A dot counts only when it is a whole component, so the dots of `..` and of a
                // name like `a.` stay.
                --end;
            } else if (path[end - 1] == '.' && (end - 1 == start || is_separator(path[end - 2]))) {
                --end;
            } else {
                break;
            }
        }
    };
    trim();
    if (end == start) return {};
    while (end > start && !is_separator(path[end - 1])) --end;
    // Removes the separator before the dropped name, but stops at `start`, so the root's own
    // separator stays.
    trim();
    return std::string(path.substr(0, end));
}

bool windows_paths_equal(std::string_view a, std::string_view b) {
    return components_of(a) == components_of(b);
}

void push_unique_windows_path(std::vector<std::string>& list, std::string path) {
    // Drops the empty entries that `;;` leaves, and the empty parent of a program given without a
    // folder.
    if (path.empty()) return;
    for (const auto& entry : list) {
        if (windows_paths_equal(entry, path)) return;
    }
    list.push_back(std::move(path));
}

std::optional<std::string> build_windows_child_path(std::string_view program,
                                                    std::optional<std::string_view> user_profile,
                                                    std::optional<std::string_view> path) {
    std::vector<std::string> list;
    // Goes in first because an equal path added later is skipped: the earliest place and spelling
    // win.
    push_unique_windows_path(list, windows_parent_folder(program));
    if (user_profile) {
        for (const auto tools : kUserToolFolders) {
            push_unique_windows_path(list, join_windows_path(*user_profile, tools));
        }
    }
    if (path) {
        for (auto& entry : split_windows_path_list(*path)) {
            push_unique_windows_path(list, std::move(entry));
        }
    }
    // Split entries hold no quotes, so a missing result comes from a quote in the program's
    // folder, the profile or a tool folder.
    return join_windows_path_list(list);
}

}  // namespace corvane
