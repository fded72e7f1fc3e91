/*
 * Keeps a one-word theme choice in a small file under the config home. Reading is lenient: a
 * missing path, a failed read, invalid UTF-8 or an unknown word all end as System. Storing is
 * strict: the command checks caller, size, word and path in that order, then hands the trimmed
 * word to the writer, which skips an unchanged file and otherwise replaces it. Both directions
 * share one size limit.
 */
#include "shell/appearance.h"

#include <string>

#include "common/text.h"
#include "config/application.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace corvane::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFileName = "appearance";

// A stored preference is a word; anything much larger is not one of ours and
// is not read whole.
constexpr std::size_t kMaxFileBytes = kMaxAppearanceBytes;

}  // namespace

std::optional<fs::path> appearance_preference_path(const platform::Environment& env) {
    const auto config_home = platform::config_home(env);
    if (!config_home) return std::nullopt;
    return *config_home / config::kIdentifier / kFileName;
}

Appearance parse_stored_appearance(std::string_view content) {
    if (!text::is_valid_utf8(content)) return Appearance::System;
    const std::string_view word = text::trim_white_space(content);
    if (word == "dark") return Appearance::Dark;
    if (word == "light") return Appearance::Light;
    // The word "system" needs no case of its own: it lands here together with unknown words such
    // as "Dark".
    return Appearance::System;
}

Appearance read_stored_appearance(const std::optional<fs::path>& file) {
    if (!file) return Appearance::System;
    const auto content = platform::read_file(*file, kMaxFileBytes);
    if (!content) return Appearance::System;
    return parse_stored_appearance(*content);
}

bool is_known_appearance(std::string_view preference) {
    const std::string_view word = text::trim_white_space(preference);
    return word == "light" || word == "dark" || word == "system";
}

Status store_appearance(const fs::path& file, std::string_view preference) {
    // The same text already stored: nothing to do. A file that cannot be read
    // is simply replaced.
    if (const auto stored = platform::read_file(file, kMaxFileBytes);
        stored && text::is_valid_utf8(*stored) && *stored == preference) {
        return {};
    }

    const auto folder = platform::parent_folder(file);
    // A path ending in a slash, such as "dir/", names no file to replace and is refused too.
    if (!folder || !file.has_filename()) return fail(std::string(kConfigFolderUnavailable));
    if (auto created = platform::create_directories(*folder); !created) return created;

    return platform::replace_file_atomically(file, preference, 0600);
}

Status store_theme_preference(std::string_view caller_label, std::string_view preference,
                              const std::optional<fs::path>& file) {
    if (caller_label != "main") return fail(std::string(kOnlyMainKeepsAppearance));
    // Measured before trimming, so "dark" padded with white space to 65537 bytes is refused
    // although the word is short.
    if (preference.size() > kMaxAppearanceBytes) return fail(std::string(kAppearanceTooLong));
    if (!is_known_appearance(preference)) return fail(std::string(kUnknownAppearance));
    if (!file) return fail(std::string(kConfigFolderUnavailable));
    // Trimming first lets " dark " match an already stored "dark", so nothing is written.
    return store_appearance(*file, text::trim_white_space(preference));
}

}  // namespace corvane::shell
