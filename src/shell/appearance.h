#pragma once
// The appearance preference: light, dark or following the system, chosen in
// the viewer's page and kept in one small file ("appearance" in the app's
// configuration folder). It is read once at start for the main window's
// theme and background; a new choice takes effect at the next start.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.h"
#include "framework/config.h"
#include "platform/environment.h"

namespace corvane::shell {

enum class Appearance { Dark, Light, System };

// The window and web-view backgrounds of the dark and light appearances.
inline constexpr fw::Rgba kDarkBackground{23, 23, 23, 255};     // #171717
inline constexpr fw::Rgba kLightBackground{255, 255, 255, 255};  // #FFFFFF

// Refusals of the store command.
inline constexpr std::string_view kOnlyMainKeepsAppearance =
    "only the main window keeps the appearance";
inline constexpr std::string_view kUnknownAppearance = "unknown appearance";
inline constexpr std::string_view kAppearanceTooLong =
    "the appearance is longer than the 65536 bytes that are read back";
// The most of a stored appearance file that start-up reads.
inline constexpr std::size_t kMaxAppearanceBytes = 64 * 1024;
inline constexpr std::string_view kConfigFolderUnavailable =
    "the app config folder is unavailable";

// <config home>/app.corvane.desktop/appearance; none without a config home.
std::optional<std::filesystem::path> appearance_preference_path(const platform::Environment& env);

// The appearance a stored text selects: after trimming white space, exactly
// "dark" or "light" (case-sensitive); anything else, and text that is not
// UTF-8, follows the system.
Appearance parse_stored_appearance(std::string_view content);

// Reads the stored appearance. No path, a missing or unreadable file: System.
Appearance read_stored_appearance(const std::optional<std::filesystem::path>& file);

// True when `preference`, trimmed, is exactly "light", "dark" or "system".
bool is_known_appearance(std::string_view preference);

// Stores `preference` exactly as given (not trimmed, no line end) in `file`.
// Nothing is written when the file already holds exactly that text.
// Otherwise the folder is created with its parents, the text is written to
// ".<name>.<pid>" beside the file and moved over it, so the file is only ever
// replaced whole. The error is the system's text (or kConfigFolderUnavailable
// when the path has no folder); a failed move removes the temporary file.
Status store_appearance(const std::filesystem::path& file, std::string_view preference);

// The body of the `desktop_theme_preference` command: only window `main` may
// store, the value must be no longer than start-up reads and known, then its
// word alone (without the white space around it) is stored at `file`. The
// error is the refusal text. The running window's theme is not changed.
Status store_theme_preference(std::string_view caller_label, std::string_view preference,
                              const std::optional<std::filesystem::path>& file);

}  // namespace corvane::shell
