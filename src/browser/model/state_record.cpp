/*
 * Assembles one JSON snapshot of the browser's controls from the broker, the model and the shared
 * slots. build_browser_chrome_state lets add_broker_members fill in everything that must agree
 * with each other under one lock, then adds the other members through helpers that lock for
 * themselves. Those later members may therefore reflect a slightly later moment. active_site works
 * on the finished part of the record instead of the broker, so it has to run after the tabs are
 * in.
 */
#include "browser/model/state_record.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "browser/address_input.h"
#include "browser/broker/activity.h"
#include "browser/broker/control_records.h"
#include "browser/broker/limits.h"
#include "browser/model/state_entries.h"
#include "browser/site_keys.h"
#include "url/url.h"

namespace corvane::browser {

namespace {

const char* download_state_text(DownloadState state) {
    switch (state) {
        case DownloadState::running: return "running";
        case DownloadState::finished: return "finished";
        case DownloadState::failed: return "failed";
        case DownloadState::cancelled: return "cancelled";
    }
    // Reached only by a value outside the enumerators.
    return "running";
}

Json download_json(const DownloadRecord& record) {
    return {{"bytes", record.bytes},
            {"id", record.id},
            {"name", record.name},
            {"runsWhenOpened", record.runs_when_opened},
            {"state", download_state_text(record.state)},
            {"tab", record.tab}};
}

Json copy_slot(Guarded<Json>& slot) {
    auto held = slot.lock();
    // The returned copy is made before `held` is destroyed, so the slot is still locked while it
    // is read.
    return *held;
}

// The members read under one hold of the broker lock.
void add_broker_members(Json& record, BrowserModel& model) {
    auto broker = lock_broker_state(model);
    // One reading of the clock serves the leases, requests, agent and activity, so their times are
    // measured against the same moment.
    const std::uint64_t now = model.clock.now();

    Json tabs = Json::array();
    auto cursor = broker->tab_order.cbegin();
    // The cursor points into tab_order, which is why the lock has to stay held until this loop
    // ends.
    while (auto tab = build_tab_state_json(cursor, broker->tab_order.cend(), *broker,
                                           broker->profiles)) {
        tabs.push_back(std::move(*tab));
    }
    Json leases = Json::array();
    for (const Lease& lease : broker->leases) {
        leases.push_back(serialize_broker_lease(*broker, lease, now));
    }
    Json requests = Json::array();
    // Becomes a copy of the first pending request and stays null when there is none. For a queue
    // of one settled request, then pending A and pending B, "requests" is [A, B] and "request" is
    // A.
    Json request = nullptr;
    for (const ControlRequest& queued : broker->requests) {
        if (queued.state != RequestState::pending) continue;
        requests.push_back(serialize_control_request(broker->profiles, queued, now));
        if (request.is_null()) request = requests.back();
    }
    Json profiles = Json::array();
    for (const BrowserProfile& profile : broker->profiles) {
        profiles.push_back({{"id", profile.id}, {"label", profile.label}});
    }

    record["revision"] = broker->revision;
    record["agentControl"] = broker->agent_control;
    record["visible"] = broker->visible;
    record["profiles"] = std::move(profiles);
    record["activeTab"] = broker->active_tab ? Json(*broker->active_tab) : Json(nullptr);
    record["tabs"] = std::move(tabs);
    record["leases"] = std::move(leases);
    record["maxLeases"] = broker->limits.maxLeases;
    record["agent"] = serialize_agent_lease(*broker, now);
    record["requests"] = std::move(requests);
    record["request"] = std::move(request);
    record["activity"] = append_activity_json(broker->activity, now);
    // The origins are copied into a vector first, so the member is an array even when there are
    // none.
    record["approvedOrigins"] =
        Json(std::vector<std::string>(broker->approved_origins.begin(),
                                      broker->approved_origins.end()));
}

Json downloads_json(BrowserModel& model) {
    const std::uint64_t listed = broker_limits().limits.downloadsListed;
    Json downloads = Json::array();
    auto ring = model.downloads.lock();
    // The minimum is taken in 64 bits and cannot exceed the ring's size, so the cast loses nothing
    // and every index below n is valid. With a limit of 50 and 3 records, n is 3; with 80 records,
    // the first 50 are listed.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(listed, ring->size()));
    for (std::size_t i = 0; i < n; ++i) downloads.push_back(download_json((*ring)[i]));
    return downloads;
}

Json sign_ins_json(BrowserModel& model) {
    // The records are copied before the broker lock is taken, so the walk below needs only that
    // one lock.
    const auto records = snapshot_sign_in_records(model);
    Json sign_ins = Json::array();
    auto broker = lock_broker_state(model);
    auto cursor = broker->profiles.cbegin();
    while (auto entry = next_sign_in_json(cursor, broker->profiles.cend(), records)) {
        sign_ins.push_back(std::move(*entry));
    }
    return sign_ins;
}

// The offer shows only while the helper can import, the person has not put
// it off or answered it, and no profile holds imported sign-ins yet.
Json sign_in_offer_json(BrowserShared& shared) {
    BrowserModel& model = *shared.model;
    if (!shared.helper_paths) return nullptr;
    if (shared.sign_in_offer_later.load()) return nullptr;
    // The guard is a temporary that ends with this condition, so the lock is already released when
    // the next check runs.
    if (*model.sign_in_offer_answered.lock()) return nullptr;
    if (!snapshot_sign_in_records(model).empty()) return nullptr;
    // The ids are copied out in a block of their own so that the broker lock is released before
    // the settings lookups below; holding it there would nest whatever those lookups lock inside
    // it.
    std::vector<std::string> ids;
    {
        auto broker = lock_broker_state(model);
        for (const BrowserProfile& profile : broker->profiles) ids.push_back(profile.id);
    }
    for (const std::string& id : ids) {
        // A value stored for even one listed profile withdraws the offer.
        if (get_settings_map_value(model, id)) return nullptr;
    }
    return copy_slot(shared.sign_in_offer);
}

// The site key of the active tab's address, read back from the record.
Json active_site(const Json& record) {
    // Indexing a const object does not add a missing key, so "activeTab" and "tabs" must both be
    // in the record before this is called.
    const Json& active = record["activeTab"];
    if (!active.is_string()) return nullptr;
    for (const Json& tab : record["tabs"]) {
        const auto id = tab.find("id");
        if (id == tab.end() || !id->is_string() || *id != active) continue;
        const auto address = tab.find("url");
        // The matching tab settles the answer: if it has no address, or one without a host, the
        // site is null and no other tab is tried.
        if (address == tab.end() || !address->is_string()) return nullptr;
        const auto parsed = url::parse(address->get<std::string>());
        if (!parsed || !parsed->host) return nullptr;
        const auto key = normalize_site_host(*parsed->host);
        return key ? Json(*key) : Json(nullptr);
    }
    return nullptr;
}

Json search_engines_json() {
    Json engines = Json::array();
    for (const SearchEngine& engine : SEARCH_ENGINES) {
        engines.push_back({{"id", engine.id}, {"label", engine.label}});
    }
    return engines;
}

}  // namespace

Json build_browser_chrome_state(BrowserShared& shared) {
    BrowserModel& model = *shared.model;
    Json record = Json::object();
    // Has to come first, because active_site below reads "activeTab" and "tabs" from the record.
    add_broker_members(record, model);
    record["downloads"] = downloads_json(model);
    // "supported" and its message are fixed values here and do not depend on the model, as is
    // "ready" under "ads".
    record["supported"] = false;
    record["message"] = kBrowserUnavailableMessage;
    record["cookieLoad"] = copy_slot(shared.cookie_load);
    // The two availability flags have different sources, the helper lookup and the stored helper
    // paths, so they can differ. The sign-in offer depends on the paths.
    record["signInsAvailable"] = login_import_helper() != nullptr;
    record["importAvailable"] = shared.helper_paths.has_value();
    record["importDialog"] = copy_slot(shared.import_dialog);
    record["agentSwitch"] = copy_slot(shared.agent_switch);
    record["searchEngine"] = get_search_engine_id(model);
    record["searchEngines"] = search_engines_json();
    record["placement"] = is_browser_docked(model) ? "docked" : "window";
    record["signIns"] = sign_ins_json(model);
    record["signInOffer"] = sign_in_offer_json(shared);

    Json site = active_site(record);
    const auto allowed = snapshot_ads_allowed_sites(model);
    // Worked out before `site` is moved into the record below. The string test comes first because
    // a null site has no text to get; with no active tab the result is false whatever the list
    // holds.
    const bool allowed_here = site.is_string() && allowed.contains(site.get<std::string>());
    const bool blocking = *model.ad_blocking.lock();
    record["ads"] = {{"allowed", Json(std::vector<std::string>(allowed.begin(), allowed.end()))},
                     {"allowedHere", allowed_here},
                     {"blocking", blocking},
                     {"ready", false},
                     {"site", std::move(site)}};
    return record;
}

}  // namespace corvane::browser
