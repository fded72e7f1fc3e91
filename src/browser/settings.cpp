#include "browser/settings.h"

#include "browser/address_input.h"
#include "browser/site_keys.h"
#include "common/json.h"
#include "common/text.h"

namespace corvane::browser {

namespace {

namespace fs = std::filesystem;

// Versions at and above this one come from a newer program.
constexpr std::uint64_t kNewerVersion = 6;
// Placement is honoured from this version on.
constexpr std::uint64_t kPlacementVersion = 4;
constexpr std::size_t kMaxAdsAllowed = 500;
constexpr std::size_t kMaxSignInChars = 120;
constexpr std::string_view kDefaultLabel = "Default";

using ArrayCursor = Json::array_t::const_iterator;
using ObjectCursor = Json::object_t::const_iterator;

const std::string* as_string(const Json& value) {
    return value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
}

// A member of an object that is a string, else null.
const std::string* string_at(const Json& object, std::string_view name) {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : as_string(*it);
}

std::string cut_or_empty(const Json& object, std::string_view name) {
    const std::string* s = string_at(object, name);
    return s == nullptr ? std::string() : text::cut_to_chars(*s, kMaxSignInChars);
}

// The next item of `profiles` that is an object with a string `id`; its
// label is the string `label`, else "Default".
std::optional<StoredProfile> next_stored_profile(ArrayCursor& it, ArrayCursor end) {
    for (; it != end; ++it) {
        if (!it->is_object()) continue;
        const std::string* id = string_at(*it, "id");
        if (id == nullptr) continue;
        const std::string* label = string_at(*it, "label");
        StoredProfile profile{*id, label ? *label : std::string(kDefaultLabel)};
        ++it;
        return profile;
    }
    return std::nullopt;
}

// The next member whose value is a string.
std::optional<std::pair<std::string, std::string>> next_string_entry(ObjectCursor& it,
                                                                     ObjectCursor end) {
    for (; it != end; ++it) {
        if (const std::string* value = as_string(it->second)) {
            std::pair<std::string, std::string> entry{it->first, *value};
            ++it;
            return entry;
        }
    }
    return std::nullopt;
}

// The next member whose value is an object with a string `browser`.
std::optional<std::pair<std::string, SignInRecord>> next_stored_sign_in(ObjectCursor& it,
                                                                        ObjectCursor end) {
    for (; it != end; ++it) {
        const Json& value = it->second;
        if (!value.is_object() || string_at(value, "browser") == nullptr) continue;
        SignInRecord record;
        record.browser = cut_or_empty(value, "browser");
        record.browser_id = cut_or_empty(value, "browserId");
        record.profile = cut_or_empty(value, "profile");
        record.profile_key = cut_or_empty(value, "profileKey");
        record.at = json::u64_member(value, "at").value_or(0);
        record.sites = json::u64_member(value, "sites").value_or(0);
        record.cookies = json::u64_member(value, "cookies").value_or(0);
        std::pair<std::string, SignInRecord> entry{it->first, std::move(record)};
        ++it;
        return entry;
    }
    return std::nullopt;
}

const Json* member_of_kind(const Json& object, std::string_view name, Json::value_t kind) {
    const auto it = object.find(name);
    return it != object.end() && it->type() == kind ? &*it : nullptr;
}

void read_members(const Json& doc, std::uint64_t version, BrowserSettings& out) {
    if (const Json* profiles = member_of_kind(doc, "profiles", Json::value_t::array)) {
        const auto& items = profiles->get_ref<const Json::array_t&>();
        auto it = items.begin();
        while (auto profile = next_stored_profile(it, items.end())) {
            out.profiles.push_back(std::move(*profile));
        }
    }
    if (const Json* origins = member_of_kind(doc, "approvedOrigins", Json::value_t::array)) {
        for (const Json& item : *origins) {
            if (const std::string* origin = as_string(item)) out.approved_origins.push_back(*origin);
        }
    }
    if (const Json* store = member_of_kind(doc, "storeProfiles", Json::value_t::object)) {
        const auto& members = store->get_ref<const Json::object_t&>();
        auto it = members.begin();
        while (auto entry = next_string_entry(it, members.end())) {
            out.profile_store.insert(std::move(*entry));
        }
    }
    if (const std::string* engine = string_at(doc, "searchEngine");
        engine != nullptr && is_known_search_engine(*engine)) {
        out.search_engine = *engine;
    }
    if (version >= kPlacementVersion) {
        const std::string* placement = string_at(doc, "placement");
        out.docked = placement == nullptr || *placement != "window";
    }
    const std::string* offer = string_at(doc, "signInOffer");
    out.sign_in_offer_answered = offer != nullptr && *offer == "answered";
    if (const Json* sign_ins = member_of_kind(doc, "signIns", Json::value_t::object)) {
        const auto& members = sign_ins->get_ref<const Json::object_t&>();
        auto it = members.begin();
        while (auto entry = next_stored_sign_in(it, members.end())) {
            out.sign_ins.insert(std::move(*entry));
        }
    }
    out.ad_blocking = json::bool_member(doc, "adBlocking").value_or(true);
    if (const Json* ads = member_of_kind(doc, "adsAllowed", Json::value_t::array)) {
        std::size_t taken = 0;
        for (const Json& item : *ads) {
            if (taken == kMaxAdsAllowed) break;
            const std::string* host = as_string(item);
            if (host == nullptr) continue;
            auto key = normalize_site_host(*host);
            if (!key) continue;
            ++taken;
            out.ads_allowed.insert(std::move(*key));
        }
    }
}

Json profile_json(const StoredProfile& profile) {
    Json object = Json::object();
    object["id"] = profile.id;
    object["label"] = profile.label;
    return object;
}

Json sign_in_json(const SignInRecord& record) {
    Json object = Json::object();
    object["at"] = record.at;
    object["browser"] = record.browser;
    object["browserId"] = record.browser_id;
    object["cookies"] = record.cookies;
    object["profile"] = record.profile;
    object["profileKey"] = record.profile_key;
    object["sites"] = record.sites;
    return object;
}

std::mutex& save_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

LoadedSettings parse_settings(std::string_view text) {
    LoadedSettings loaded;
    const auto doc = json::parse(text);
    if (!doc || !doc->is_object()) return loaded;

    const std::uint64_t version = json::u64_member(*doc, "version").value_or(0);
    const std::uint64_t min_reader = json::u64_member(*doc, "minReaderVersion").value_or(0);
    loaded.save_blocked = version >= kNewerVersion;
    if (version == 0 || min_reader >= kNewerVersion) return loaded;
    read_members(*doc, version, loaded.settings);
    return loaded;
}

std::string serialize_settings(const BrowserSettings& settings) {
    Json doc = Json::object();
    doc["adBlocking"] = settings.ad_blocking;
    doc["adsAllowed"] = Json::array();
    for (const std::string& site : settings.ads_allowed) doc["adsAllowed"].push_back(site);
    doc["approvedOrigins"] = Json::array();
    for (const std::string& origin : settings.approved_origins) {
        doc["approvedOrigins"].push_back(origin);
    }
    doc["minReaderVersion"] = kSettingsMinReaderVersion;
    doc["placement"] = settings.docked ? "docked" : "window";
    doc["profiles"] = Json::array();
    for (const StoredProfile& profile : settings.profiles) {
        doc["profiles"].push_back(profile_json(profile));
    }
    doc["searchEngine"] = settings.search_engine;
    doc["signInOffer"] = settings.sign_in_offer_answered ? Json("answered") : Json(nullptr);
    doc["signIns"] = Json::object();
    for (const auto& [profile, record] : settings.sign_ins) {
        doc["signIns"][profile] = sign_in_json(record);
    }
    doc["storeProfiles"] = Json::object();
    for (const auto& [profile, store] : settings.profile_store) doc["storeProfiles"][profile] = store;
    doc["version"] = kSettingsVersion;
    return json::dump_pretty(doc, 2);
}

LoadedSettings load_browser_settings(const std::optional<fs::path>& path) {
    if (!path) return {};
    const auto text = platform::read_regular_file(*path, kMaxSettingsFileBytes);
    if (!text) return {};
    return parse_settings(*text);
}

SettingsSaveLock lock_settings_saves() { return SettingsSaveLock(std::unique_lock(save_mutex())); }

Status write_browser_settings_file(const SettingsSaveLock& /*held*/, const fs::path& path,
                                   const BrowserSettings& settings,
                                   const platform::FileWriteCalls& calls) {
    const fs::path folder = path.parent_path();
    if (folder.empty()) return fail("no settings folder");
    if (auto made = platform::create_directories(folder, 0700, calls); !made) return made;
    return platform::replace_file_atomically(path, serialize_settings(settings), 0600, calls);
}

}  // namespace corvane::browser
