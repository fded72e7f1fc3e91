#pragma once
// The built-in browser's settings file, settings.json: what it holds, how a
// file is read at start, and how the file is replaced after a change.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/files.h"

namespace corvane::browser {

struct StoredProfile {
    std::string id;
    std::string label;
    bool operator==(const StoredProfile&) const = default;
};

// The last sign-in import into one browser profile.
struct SignInRecord {
    std::string browser;      // display name of the source browser
    std::string browser_id;   // `browserId`
    std::string profile;      // label of the source browser's profile
    std::string profile_key;  // `profileKey`
    std::uint64_t at = 0;     // milliseconds since the Unix epoch
    std::uint64_t sites = 0;
    std::uint64_t cookies = 0;
    bool operator==(const SignInRecord&) const = default;
};

struct BrowserSettings {
    std::vector<StoredProfile> profiles;         // in the broker's order
    std::vector<std::string> approved_origins;   // ascending
    std::string search_engine = "duckduckgo";
    std::map<std::string, std::string> profile_store;  // `storeProfiles`
    std::map<std::string, SignInRecord> sign_ins;      // `signIns`
    std::set<std::string> ads_allowed;                 // site keys, at most 500
    bool docked = true;
    bool sign_in_offer_answered = false;
    bool ad_blocking = true;
    bool operator==(const BrowserSettings&) const = default;
};

struct LoadedSettings {
    BrowserSettings settings;
    // The file came from a newer program: it must not be overwritten.
    bool save_blocked = false;
    // The file exists but cannot be used: unreadable, no regular file, over
    // the size cap, not UTF-8 or not one JSON object.
    bool unusable = false;
    // The file's version fields sent it to the defaults (no usable
    // "version", or a newer minimum reader): it is kept aside as unusable
    // files are, before the defaults are saved over it.
    bool reset = false;
};

// The format this program writes, and the oldest reader that may read it.
inline constexpr std::uint64_t kSettingsVersion = 5;
inline constexpr std::uint64_t kSettingsMinReaderVersion = 1;
// A settings file larger than this is not read.
inline constexpr std::size_t kMaxSettingsFileBytes = 8 * 1024 * 1024;
inline constexpr std::string_view kSettingsTooLarge =
    "the settings would be larger than the 8 MiB the browser reads back; the last saved "
    "settings stay";

// The settings a file's text gives. Never fails: what cannot be used takes
// its default.
LoadedSettings parse_settings(std::string_view text);

// The file's text: every member, keys in byte order, indented by two spaces,
// no line feed after the closing brace.
std::string serialize_settings(const BrowserSettings& settings);

// Reads the settings file at start; the defaults without a path or when the
// file is missing, no regular file, too large or unusable.
LoadedSettings load_browser_settings(const std::optional<std::filesystem::path>& path);

// Moves an unusable settings file to "settings.json.bad" beside it (mode
// 0600, replacing an older one) and says so on standard error, naming no
// content. When it cannot be moved, false: the file must not be replaced.
bool set_aside_unusable_settings(const std::filesystem::path& path);

// Every save of the process writes the same temporary file, so saves take
// turns: a save holds this from before it gathers its values until the file
// has been moved into place.
class SettingsSaveLock {
public:
    SettingsSaveLock(SettingsSaveLock&&) = default;
    SettingsSaveLock& operator=(SettingsSaveLock&&) = default;

private:
    friend SettingsSaveLock lock_settings_saves();
    explicit SettingsSaveLock(std::unique_lock<std::mutex> lock) : lock_(std::move(lock)) {}
    std::unique_lock<std::mutex> lock_;
};

// Waits for the process-wide save lock.
SettingsSaveLock lock_settings_saves();

// Replaces the file at `path` with the settings: the folder (and missing
// folders above it) is made with mode 0700, the text is written to
// ".settings.json.<pid>" beside it with mode 0600, flushed and moved over
// the file. Fails with "no settings folder" when the path has no parent, or
// with the system's text; after a failure the old file is unchanged and no
// temporary file is left. `calls` are the system calls used.
Status write_browser_settings_file(const SettingsSaveLock& held,
                                   const std::filesystem::path& path,
                                   const BrowserSettings& settings,
                                   const platform::FileWriteCalls& calls = {});

}  // namespace corvane::browser
