/*
 * Builds the JSON entries of the state record by moving a cursor over an ordered list and looking
 * each item up in a second container. Items without a match are skipped, so a result of none means
 * the list is finished, not that one lookup failed. The cursors hold plain iterators and the
 * entries are copies: the lists must stay unchanged during a walk, but the JSON may outlive the
 * lock.
 */
#include "browser/model/record_entries.h"

#include <algorithm>

namespace corvane::browser {

namespace {

const char* tab_state_text(TabState state) {
    switch (state) {
        case TabState::live: return "live";
        case TabState::suspended: return "suspended";
        case TabState::discarded: return "discarded";
        case TabState::stopped: return "stopped";
    }
    // Reached only by a value outside the four enumerators; the switch has no default label.
    return "live";
}

Json optional_text(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

}  // namespace

std::optional<Json> build_tab_state_json(TabCursor& cursor, const Broker& broker,
                                         const std::vector<BrowserProfile>& profiles) {
    while (cursor.at != cursor.end) {
        // The cursor moves before the lookup, so a skipped or returned id is not visited again.
        // With the order a, b, c and no tab b, successive calls give a, then c, then none.
        const std::string& id = *cursor.at++;
        const auto found = broker.tabs.find(id);
        if (found == broker.tabs.end()) continue;
        const BrowserTab& tab = found->second;

        // A tab whose profile is not in the list still gets an entry: the profile's id is kept and
        // its label becomes null.
        const auto profile = std::ranges::find(profiles, tab.profile, &BrowserProfile::id);
        // The first lease that holds the tab decides both "granted" and "owner", so the two fields
        // cannot disagree.
        const auto owner = std::ranges::find_if(
            broker.leases, [&](const Lease& lease) { return lease.tabs.contains(tab.id); });
        // Stays null for a tab that is not blocked, so the "blocked" key is present in every
        // entry.
        Json blocked = nullptr;
        if (tab.blocked) {
            blocked = {{"message", tab.blocked->message},
                       {"origin", optional_text(tab.blocked->origin)},
                       {"url", tab.blocked->url}};
        }
        return Json{
            {"blocked", std::move(blocked)},
            {"canGoBack", tab.canGoBack},
            {"canGoForward", tab.canGoForward},
            {"granted", owner != broker.leases.end()},
            {"id", tab.id},
            {"loading", tab.loading},
            {"owner", owner != broker.leases.end() ? Json(owner->id) : Json(nullptr)},
            {"profile",
             {{"id", tab.profile},
              {"label", profile != profiles.end() ? Json(profile->label) : Json(nullptr)}}},
            {"state", tab_state_text(tab.state)},
            {"title", tab.title},
            {"url", optional_text(tab.url)},
        };
    }
    return std::nullopt;
}

std::optional<Json> next_sign_in_json(SignInCursor& cursor,
                                      const std::map<std::string, SignInRecord>& records) {
    // The output follows the profile list, not the map's key order, and a record whose profile is
    // not in the list is left out.
    while (cursor.at != cursor.end) {
        const BrowserProfile& profile = *cursor.at++;
        const auto found = records.find(profile.id);
        if (found == records.end()) continue;
        const SignInRecord& record = found->second;
        // "profile" and "profileLabel" come from the browser's own profile, while the "source"
        // fields come from the sign-in record; the two must not be swapped.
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

}  // namespace corvane::browser
