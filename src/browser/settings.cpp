/*
 * Converts the browser settings between BrowserSettings and their JSON file. Loading goes from
 * load_browser_settings through parse_settings, which judges the version, to read_members, which
 * takes over what it can use. Saving goes through serialize_settings and an atomic file
 * replacement, under a process-wide lock that the caller takes first with lock_settings_saves. The
 * flags in LoadedSettings only report what was found; moving a bad file aside or holding back a
 * save is left to the caller.
 */
#include "browser/settings.h"

#include <cstdio>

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

// The pointer refers to the text inside `value`, so it must not outlive the parsed document.
const std::string* as_string(const Json& value) {
    return value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
}

// A member of an object that is a string, else null.
const std::string* string_at(const Json& object, std::string_view name) {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : as_string(*it);
}

// A missing member and one of another type both give an empty string; longer text is cut to 120
// characters rather than refused.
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
        // The return skips the loop's own increment, so the iterator is moved here; otherwise the
        // next call would yield the same item forever. For [7, {"id": "a"}, {"label": "x"}] the
        // first call gives a with the label "Default" and the second gives none.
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
        // Only the type of "browser" matters, so an empty string still counts as a record. The
        // other members are optional and fall back to empty text or 0.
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
    // Compares the exact type, which suits the array and object kinds asked for here; JSON numbers
    // are split over several kinds and would need more than one test.
    return it != object.end() && it->type() == kind ? &*it : nullptr;
}

// Each member is read on its own, and one that is missing or of the wrong type does not stop the
// rest. `out` should come in with its defaults, since several members are assigned only when the
// document has a usable value.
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
        // From version 4 on, only the exact text "window" undocks; a missing member or any other
        // text means docked. In version 3 the member is not looked at and the default stays.
        out.docked = placement == nullptr || *placement != "window";
    }
    const std::string* offer = string_at(doc, "signInOffer");
    // The null that serialize_settings writes for an unanswered offer reads back as false here.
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
            // Counts accepted entries, not distinct ones: the same host listed 500 times uses up
            // the limit and leaves one key in the set. Items that are no string or give no site
            // key cost nothing.
            ++taken;
            out.ads_allowed.insert(std::move(*key));
        }
    }
}

// The text form: one member or element a line, two spaces a level, members
// in byte order of their keys (the maps are ordered that way already).
class Writer {
public:
    // The capacity is only a reservation; the text can grow past it.
    explicit Writer(std::size_t capacity) { out_.reserve(capacity); }

    void open(char bracket) {
        out_ += bracket;
        ++depth_;
        // `first_` says whether the innermost open bracket is still empty, so the first element
        // gets no comma before it.
        first_ = true;
    }
    void close(char bracket) {
        // Each close needs an earlier open, because the unsigned depth would wrap below zero.
        --depth_;
        // An empty container closes on the same line, as [] or {}. Writing open('{'), key("a"),
        // open('['), close(']'), close('}') gives the member "a": [] on its own indented line and
        // the last brace on the next.
        if (!first_) {
            out_ += '\n';
            indent();
        }
        out_ += bracket;
        // Back in the outer container, which now holds at least the value just closed, so its next
        // element needs a comma.
        first_ = false;
    }
    // Leaves the text right after the colon, so exactly one value has to follow: a string, number,
    // literal or opened bracket.
    void key(std::string_view name) {
        element();
        json::append_quoted(out_, name);
        out_ += ": ";
    }
    // Starts an array element.
    void element() {
        // The comma is written when the next element starts, so none is left after the last one.
        if (!first_) out_ += ',';
        out_ += '\n';
        indent();
        first_ = false;
    }
    void string(std::string_view value) { json::append_quoted(out_, value); }
    void number(std::uint64_t value) { out_ += std::to_string(value); }
    void member(std::string_view name, std::string_view value) {
        key(name);
        string(value);
    }
    void member(std::string_view name, std::uint64_t value) {
        key(name);
        number(value);
    }
    // Added without quotes or escaping, so the value must already be valid JSON, such as true or
    // null.
    void literal(std::string_view value) { out_ += value; }

    template <class Range>
    void string_array(const Range& values) {
        open('[');
        for (const std::string& value : values) {
            element();
            string(value);
        }
        close(']');
    }

    // Moves the text out, so this is the last call on a writer.
    std::string take() { return std::move(out_); }

private:
    void indent() { out_.append(2 * depth_, ' '); }

    std::string out_;
    std::size_t depth_ = 0;
    bool first_ = true;
};

// A guess for the reservation alone: a low result costs a reallocation, not correctness. The
// constants allow for quotes, indentation and key names. A profile with id "p1" and label "Work"
// adds 2 + 4 + 48 = 54 to the base of 512.
std::size_t estimated_size(const BrowserSettings& s) {
    std::size_t size = 512;
    for (const auto& p : s.profiles) size += p.id.size() + p.label.size() + 48;
    for (const auto& o : s.approved_origins) size += o.size() + 8;
    for (const auto& [k, v] : s.profile_store) size += k.size() + v.size() + 12;
    for (const auto& [k, r] : s.sign_ins) {
        size += k.size() + r.browser.size() + r.browser_id.size() + r.profile.size() +
                r.profile_key.size() + 220;
    }
    for (const auto& a : s.ads_allowed) size += a.size() + 8;
    return size;
}

std::mutex& save_mutex() {
    // Created on first use, which the language makes thread-safe, and shared by all saves whatever
    // their path.
    static std::mutex mutex;
    return mutex;
}

}  // namespace

LoadedSettings parse_settings(std::string_view text) {
    LoadedSettings loaded;
    const auto doc = json::parse(text);
    if (!doc || !doc->is_object()) {
        loaded.unusable = true;
        return loaded;
    }

    const std::uint64_t version = json::u64_member(*doc, "version").value_or(0);
    const std::uint64_t min_reader = json::u64_member(*doc, "minReaderVersion").value_or(0);
    // Set even when the members are read below, so a newer file can be used without being saved
    // over.
    loaded.save_blocked = version >= kNewerVersion;
    // A missing version counts as 0. Version 7 with minimum reader 3 is read with saves blocked;
    // version 7 with minimum 6 gives defaults with saves blocked and no reset; version 3 with
    // minimum 6, or no version at all, gives defaults and asks for a reset.
    if (version == 0 || min_reader >= kNewerVersion) {
        loaded.reset = !loaded.save_blocked;
        return loaded;
    }
    read_members(*doc, version, loaded.settings);
    return loaded;
}

std::string serialize_settings(const BrowserSettings& settings) {
    Writer w(estimated_size(settings));
    w.open('{');
    // Keys are written in byte order by hand, and capitals sort before small letters: adBlocking
    // before adsAllowed, signInOffer before signIns. A new member belongs at its sorted place.
    w.key("adBlocking");
    w.literal(settings.ad_blocking ? "true" : "false");
    w.key("adsAllowed");
    w.string_array(settings.ads_allowed);
    w.key("approvedOrigins");
    w.string_array(settings.approved_origins);
    w.member("minReaderVersion", kSettingsMinReaderVersion);
    w.member("placement", settings.docked ? "docked" : "window");
    w.key("profiles");
    w.open('[');
    // Profiles are a list and keep their order, which reading restores.
    for (const StoredProfile& profile : settings.profiles) {
        w.element();
        w.open('{');
        w.member("id", profile.id);
        w.member("label", profile.label);
        w.close('}');
    }
    w.close(']');
    w.member("searchEngine", settings.search_engine);
    w.key("signInOffer");
    if (settings.sign_in_offer_answered) {
        w.string("answered");
    } else {
        w.literal("null");
    }
    w.key("signIns");
    w.open('{');
    for (const auto& [profile, record] : settings.sign_ins) {
        w.key(profile);
        w.open('{');
        w.member("at", record.at);
        w.member("browser", record.browser);
        w.member("browserId", record.browser_id);
        w.member("cookies", record.cookies);
        w.member("profile", record.profile);
        w.member("profileKey", record.profile_key);
        w.member("sites", record.sites);
        w.close('}');
    }
    w.close('}');
    w.key("storeProfiles");
    w.open('{');
    for (const auto& [profile, store] : settings.profile_store) {
        w.member(profile, store);
    }
    w.close('}');
    // The current version is written whatever version the settings were loaded from.
    w.member("version", kSettingsVersion);
    w.close('}');
    return w.take();
}

LoadedSettings load_browser_settings(const std::optional<fs::path>& path) {
    if (!path) return {};
    std::error_code error;
    // Does not follow links, so a link to a missing target counts as present and goes on to the
    // read. Only a path that is truly absent gives plain defaults with no flag set.
    const auto status = fs::symlink_status(*path, error);
    if (status.type() == fs::file_type::not_found) return {};
    const auto text = platform::read_regular_file(*path, kMaxSettingsFileBytes);
    if (!text) {
        LoadedSettings loaded;
        // A file that exists but cannot be read is marked unusable, so the caller can tell it from
        // a first start.
        loaded.unusable = true;
        return loaded;
    }
    return parse_settings(*text);
}

bool set_aside_unusable_settings(const fs::path& path) {
    fs::path aside = path;
    // Appends to the full name instead of replacing the extension: settings.json becomes
    // settings.json.bad. The name is the same each time, so no series of old copies builds up.
    aside += ".bad";
    if (const auto moved = platform::move_file_replacing(path, aside, 0600); !moved) {
        std::fprintf(stderr,
                     "[corvane-desktop] the built-in browser could not move its unusable "
                     "settings file aside: %s\n",
                     moved.error().c_str());
        return false;
    }
    std::fprintf(stderr,
                 "[corvane-desktop] the built-in browser could not use its settings file and "
                 "moved it to %s\n",
                 aside.filename().c_str());
    return true;
}

// The mutex stays locked for as long as the returned object lives, and it is not recursive, so a
// thread must not ask again while it holds one. Holding it from copying the settings until the
// write ends keeps an older copy from landing last.
SettingsSaveLock lock_settings_saves() { return SettingsSaveLock(std::unique_lock(save_mutex())); }

// The first parameter is not read; it makes callers show that they hold the save lock.
Status write_browser_settings_file(const SettingsSaveLock& /*held*/, const fs::path& path,
                                   const BrowserSettings& settings,
                                   const platform::FileWriteCalls& calls) {
    const fs::path folder = path.parent_path();
    // A bare file name has no parent path and is refused here.
    if (folder.empty()) return fail("no settings folder");
    // Never a file the reader would refuse: the last one stays instead.
    const std::string text = serialize_settings(settings);
    // Tested before anything on disk is touched, and against the same limit that
    // load_browser_settings passes to its read.
    if (text.size() > kMaxSettingsFileBytes) return fail(std::string(kSettingsTooLarge));
    if (auto made = platform::create_directories(folder, 0700, calls); !made) return made;
    // The replacement is atomic, so a reader finds either the old text or the new one, not a part.
    // Mode 0600, like 0700 for the folder, limits access to the owner.
    return platform::replace_file_atomically(path, text, 0600, calls);
}

}  // namespace corvane::browser
