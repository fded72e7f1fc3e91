/*
 * Handles the settings pages' small requests: each control reads its arguments, refuses with a
 * sentence when one is missing, and otherwise passes the value to the model or the shell. The
 * replies are null except for the ads list, which reports the site it acted on. Data guarded by a
 * lock is copied out in a short block and used after the lock is gone.
 */
#include "browser/controls/settings_controls.h"

#include <optional>
#include <string>
#include <utility>

#include "browser/broker/tabs.h"
#include "browser/ids.h"
#include "browser/model/agent_switch_worker.h"
#include "browser/model/operations.h"

namespace corvane::browser {

namespace {

// The host of the active tab's address, or the sentence why there is none.
Result<std::string> active_tab_host(BrowserShared& shared) {
    // Every failure past this point gives the same sentence, whether the tab's record is gone, the
    // address does not parse or it has no host.
    const auto tab = active_tab_id(shared);
    if (!tab) return fail(tab.error());
    std::optional<std::string> address;
    {
        auto broker = lock_broker_state(*shared.model);
        // The address is copied while the lock is held, because the record belongs to the broker;
        // the parsing then needs no lock.
        if (const BrowserTab* record = find_tab_record(broker->tabs, *tab)) address = record->url;
    }
    if (!address) return fail(std::string(kTabShowsNoSite));
    auto parsed = parse_url_text(std::move(*address));
    if (!parsed) return fail(std::string(kTabShowsNoSite));
    auto host = url_host_text(std::move(*parsed));
    if (!host) return fail(std::string(kTabShowsNoSite));
    return std::move(*host);
}

}  // namespace

Result<Json> search_engine_control(const ControlCall& call) {
    const auto engine = get_control_string_arg(call.request, "engine");
    if (!engine) return fail(engine.error());
    if (auto selected = set_search_engine(*call.shared->model, *engine); !selected) {
        return fail(std::move(selected.error()));
    }
    return Json();
}

Result<Json> ad_blocking_control(const ControlCall& call) {
    const auto enabled = json::bool_member(call.request, "enabled");
    // A missing choice is refused and not read as false, which would switch the blocking off by
    // accident.
    if (!enabled) return fail(std::string(kControlsSentNoChoice));
    set_ad_blocking_enabled(*call.shared->model, *enabled);
    return Json();
}

Result<Json> allow_ads_control(const ControlCall& call) {
    const auto allow = json::bool_member(call.request, "allow");
    if (!allow) return fail(std::string(kControlsSentNoChoice));
    // A site is named only to take it off the list; allowing uses the tab's.
    std::string site;
    // {"allow":false} with a `site` uses that site, even when no tab shows it. {"allow":true} with
    // a `site` ignores it, and {"allow":false} alone falls back to the active tab.
    if (auto named = json::string_member(call.request, "site"); named && !*allow) {
        site = std::move(*named);
    } else {
        auto host = active_tab_host(*call.shared);
        if (!host) return fail(std::move(host.error()));
        site = std::move(*host);
    }
    // Answers the key the list works with, which the reply returns in place of the host given; no
    // key means the address cannot be listed.
    auto key = set_ads_allowed_site(*call.shared->model, site, *allow);
    if (!key) return fail(std::string(kSiteHasNoKey));
    return Json{{"allowed", *allow}, {"site", std::move(*key)}};
}

Result<Json> cancel_download_control(const ControlCall& call) {
    const auto download = get_control_string_arg(call.request, "download");
    if (!download) return fail(download.error());
    return Json();
}

Result<Json> reveal_download_control(const ControlCall& call) {
    const auto download = get_control_string_arg(call.request, "download");
    if (!download) return fail(download.error());
    std::optional<std::string> path;
    {
        auto ring = call.shared->model->downloads.lock();
        if (const DownloadRecord* record = find_download(*ring, *download)) {
            // The path is taken while the ring is locked, since the record pointer refers to an
            // entry inside the ring.
            path = download_file_path(*record);
        }
    }
    // An unknown download and a known one without a path both end here.
    if (!path) return fail(std::string(kDownloadHasNoFile));
    return Json();
}

Result<Json> open_conversation_control(const ControlCall& call) {
    const auto session = get_control_string_arg(call.request, "session");
    if (!session) return fail(session.error());
    // Must stay ahead of the route below, which puts the session into the query unescaped.
    if (!is_valid_identifier(*session)) return fail(std::string(kNotAConversation));
    // An identifier holds nothing that needs escaping in a query.
    const std::string route = "/?session=" + std::string(*session);
    // The hook may be empty, and calling an empty one would fail, so it is tested first.
    const auto& open = call.hooks.open_viewer_route;
    if (!open) return fail("The Corvane window is unavailable.");
    if (auto opened = open(call.app, route); !opened) return fail(std::move(opened.error()));
    return Json();
}

}  // namespace corvane::browser
