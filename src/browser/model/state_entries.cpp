/*
 * Turns broker tabs, profiles and sign-in records into JSON one entry at a time. The step
 * functions share one pattern: each moves the caller's cursor past entries that have nothing to
 * report and returns the next hit, so a caller loops until it gets nullopt. The vector behind the
 * cursor must stay unchanged during that loop. What comes back is built from the records as a
 * separate value and does not depend on the cursor afterwards.
 */
#include "browser/model/state_entries.h"

#include <algorithm>

#include "browser/broker/tabs.h"

namespace corvane::browser {

namespace {

constexpr std::string_view kDefaultLabel = "Default";

const char* state_text(TabState state) {
    switch (state) {
        case TabState::live: return "live";
        case TabState::suspended: return "suspended";
        case TabState::discarded: return "discarded";
        case TabState::stopped: return "stopped";
    }
    // Reached only by a value that matches no enumerator; the switch has no default, so a compiler
    // can warn when a new state lacks a case.
    return "live";
}

// The result points into `profiles`, so it is good only while that vector is unchanged. The first
// match wins when an id repeats.
const BrowserProfile* find_profile(const std::vector<BrowserProfile>& profiles,
                                   std::string_view id) {
    const auto it = std::ranges::find(profiles, id, &BrowserProfile::id);
    return it == profiles.end() ? nullptr : &*it;
}

Json optional_text(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace

std::optional<Json> build_tab_state_json(TabOrderCursor& cursor, TabOrderCursor end,
                                         const Broker& broker,
                                         const std::vector<BrowserProfile>& profiles) {
    while (cursor != end) {
        // The cursor moves before the lookup, so a skipped id cannot stall the loop and a returned
        // one is not found again. With order a, b, c and no record for b, three calls give a, then
        // c, then nullopt.
        const std::string& id = *cursor++;
        const BrowserTab* tab = find_tab_record(broker.tabs, id);
        if (tab == nullptr) continue;

        const BrowserProfile* profile = find_profile(profiles, tab->profile);
        // "granted" and "owner" both come from this one search, so they always agree. The first
        // lease that contains the tab counts.
        const auto owner = std::ranges::find_if(
            broker.leases, [&](const Lease& lease) { return lease.tabs.contains(tab->id); });
        Json blocked = nullptr;
        if (tab->blocked) {
            blocked = Json{{"message", tab->blocked->message},
                           {"origin", optional_text(tab->blocked->origin)},
                           {"url", tab->blocked->url}};
        }
        // A tab whose profile is not in the list still reports the profile id, with a null label.
        return Json{
            {"blocked", std::move(blocked)},
            {"canGoBack", tab->canGoBack},
            {"canGoForward", tab->canGoForward},
            {"granted", owner != broker.leases.end()},
            {"id", tab->id},
            {"loading", tab->loading},
            {"owner", owner != broker.leases.end() ? Json(owner->id) : Json(nullptr)},
            {"profile",
             Json{{"id", tab->profile},
                  {"label", profile ? Json(profile->label) : Json(nullptr)}}},
            {"state", state_text(tab->state)},
            {"title", tab->title},
            {"url", optional_text(tab->url)},
        };
    }
    return std::nullopt;
}

std::optional<Json> next_sign_in_json(ProfileCursor& cursor, ProfileCursor end,
                                      const std::map<std::string, SignInRecord>& sign_ins) {
    while (cursor != end) {
        const BrowserProfile& profile = *cursor++;
        // The profile list drives the walk, so a sign-in record under an id that is not listed
        // never appears.
        const auto it = sign_ins.find(profile.id);
        if (it == sign_ins.end()) continue;
        const SignInRecord& record = it->second;
        return Json{
            {"at", record.at},
            {"browser", record.browser},
            {"browserId", record.browser_id},
            {"cookies", record.cookies},
            {"profile", profile.id},
            {"profileLabel", profile.label},
            {"sites", record.sites},
            {"sourceProfile", record.profile},
            {"sourceProfileKey", record.profile_key},
        };
    }
    return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> get_current_profile(BrowserModel& model) {
    auto broker = lock_broker_state(model);
    std::optional<std::string> candidate;
    if (broker->active_tab) {
        // An active tab id without a record leaves `candidate` empty and falls through to the
        // first profile, as if no tab were active.
        if (const BrowserTab* tab = find_tab_record(broker->tabs, *broker->active_tab)) {
            candidate = tab->profile;
        }
    }
    if (!candidate) {
        if (broker->profiles.empty()) return std::nullopt;
        candidate = broker->profiles.front().id;
    }
    const BrowserProfile* profile = find_profile(broker->profiles, *candidate);
    std::string label = profile ? profile->label : std::string(kDefaultLabel);
    // Both strings are owned copies, so the pair stays valid after the broker lock is released on
    // return.
    return std::pair{std::move(*candidate), std::move(label)};
}

std::optional<std::string> next_tab_in_profile(TabOrderCursor& cursor, TabOrderCursor end,
                                               const std::map<std::string, BrowserTab, std::less<>>& tabs,
                                               std::string_view profile) {
    while (cursor != end) {
        const std::string& id = *cursor++;
        const BrowserTab* tab = find_tab_record(tabs, id);
        if (tab != nullptr && tab->profile == profile) return id;
    }
    return std::nullopt;
}

}  // namespace corvane::browser
