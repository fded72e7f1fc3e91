#pragma once
// Windows path rules as pure functions over UTF-8 text: verbatim prefixes,
// PATH lists, joining, equality and the runtime child's PATH. On Linux they
// are not applied to real paths, except `simplify_verbatim_path`, which leaves
// every POSIX path unchanged.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The per-user tool folders that a runtime child's PATH gains, relative to
// the profile folder and in PATH order.
inline constexpr std::array<std::string_view, 4> kUserToolFolders{
    ".local/bin", ".npm-global/bin", ".bun/bin", ".volta/bin"};

// Turns a verbatim path into its ordinary form: "\\?\C:\dir" becomes
// "C:\dir" and "\\?\UNC\server\share" becomes "\\server\share". Any other
// path, a verbatim volume path included, is returned unchanged.
std::string simplify_verbatim_path(std::string_view path);

// Splits a PATH value: entries are separated by ";", double quotes group
// characters (a quoted ";" belongs to the entry) and are dropped. Empty
// entries are kept; an empty value is one empty entry.
std::vector<std::string> split_windows_path_list(std::string_view value);

// Joins entries with ";", wrapping an entry that holds ";" in double quotes.
// None when an entry holds a double quote, which cannot be written.
std::optional<std::string> join_windows_path_list(const std::vector<std::string>& entries);

// `folder` + `relative` with one backslash between them, unless the folder
// is empty, already ends in a separator or is a bare drive ("C:").
std::string join_windows_path(std::string_view folder, std::string_view relative);

// The path without its last component ("C:\App\x.exe" -> "C:\App",
// "C:\x.exe" -> "C:\"); empty for a bare name or a root.
std::string windows_parent_folder(std::string_view path);

// Component-wise equality: "/" and "\", repeated separators, a trailing
// separator and "." components make no difference; letter case does.
bool windows_paths_equal(std::string_view a, std::string_view b);

// Appends `path` unless it is empty or equal to an entry already present.
void push_unique_windows_path(std::vector<std::string>& list, std::string path);

// The PATH of a runtime child on Windows: the program's folder, the four
// per-user tool folders under the profile folder, then the inherited PATH;
// none when the list cannot be written.
std::optional<std::string> build_windows_child_path(std::string_view program,
                                                    std::optional<std::string_view> user_profile,
                                                    std::optional<std::string_view> path);

}  // namespace corvane
