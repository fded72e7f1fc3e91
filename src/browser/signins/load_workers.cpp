#include "browser/signins/load_workers.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "browser/model/push.h"

namespace corvane::browser {

namespace {

// Takes the confirmation with this id out of the pending list; the failure
// sentence when there is none or it has expired.
Result<PendingConfirmation> take_confirmation(BrowserModel& model, std::string_view id) {
    auto pending = model.pending_confirmations.lock();
    const std::uint64_t now = model.clock.now();
    const auto found = std::ranges::find(*pending, id, &PendingConfirmation::id);
    if (found == pending->end()) return fail(std::string(kConfirmAgain));
    PendingConfirmation record = std::move(*found);
    pending->erase(found);
    if (record.expires_at <= now) return fail(std::string(kConfirmationExpired));
    return record;
}

// The first chosen site that the listing marks sensitive and that was not
// confirmed by itself fails the choice.
bool sensitive_sites_confirmed(const ImportedSiteList& listing, const TextSet& chosen,
                               const TextSet& confirmed) {
    if (listing.sites.empty() || chosen.empty()) return true;
    for (const ImportedSite& site : listing.sites) {
        if (site.sensitive && chosen.contains(site.host) && !confirmed.contains(site.host)) {
            return false;
        }
    }
    return true;
}

}  // namespace

Json sign_in_load_failed(std::string_view profile, std::string_view message) {
    return Json{{"message", message}, {"profile", profile}, {"state", "failed"}};
}

Json cookie_sites_state(std::string_view profile, const Result<ImportedSiteList>& listing) {
    if (!listing) return sign_in_load_failed(profile, listing.error());
    Json sites = Json::array();
    for (const ImportedSite& site : listing->sites) {
        sites.push_back(Json{{"cookies", site.cookies},
                             {"host", site.host},
                             {"includesSubdomains", site.includes_subdomains},
                             {"sensitive", site.sensitive}});
    }
    return Json{{"profile", profile},
                {"revision", listing->revision},
                {"sites", std::move(sites)},
                {"state", "choosing"}};
}

void run_cookie_sites_thread(CookieSitesJob job) {
    const auto listing = list_imported_sites(*job.helper, job.profile);
    publish_browser_slot(job.app, *job.shared, cookie_sites_state(job.profile, listing));
}

void run_cookie_confirmation_thread(CookieConfirmationJob job) {
    const auto failed = [&](std::string_view message) {
        publish_browser_slot(job.app, *job.shared, sign_in_load_failed(job.profile, message));
    };
    auto record = take_confirmation(*job.shared->model, job.id);
    if (!record) return failed(record.error());

    const auto listing = list_imported_sites(*job.helper, record->profile);
    if (!listing) return failed(listing.error());
    if (listing->revision != record->revision) return failed(kSignInsChanged);
    if (!sensitive_sites_confirmed(*listing, record->sites, job.confirmed)) {
        return failed(kConfirmSensitiveSites);
    }

    read_keep_and_hand_off(job.app, *job.shared, *job.helper, record->profile,
                           std::move(job.profile), listing->revision, record->sites);
}

void deliver_imported_cookies(const fw::App& /*app*/, std::string /*profile*/,
                              std::vector<ImportedCookie> cookies, std::uint64_t /*dropped*/) {
    cookies.clear();  // each value is wiped as it is released
}

void hand_off_imported_cookies(const fw::App& app, std::string profile, KeptCookies kept) {
    // A task the loop refuses is destroyed with the cookies in it.
    (void)app.run_on_main_thread(
        [weak = app.weak(), profile = std::move(profile), cookies = std::move(kept.kept),
         dropped = static_cast<std::uint64_t>(kept.dropped)]() mutable {
            if (auto held = weak.lock()) {
                deliver_imported_cookies(*held, std::move(profile), std::move(cookies), dropped);
            }
        });
}

void read_keep_and_hand_off(const fw::App& app, BrowserShared& shared,
                            const LoginImportHelper& helper, std::string_view source,
                            std::string profile, std::uint64_t revision, const TextSet& hosts) {
    auto cookies = read_imported_sign_ins(helper, source, revision, hosts);
    if (!cookies) {
        publish_browser_slot(app, shared, sign_in_load_failed(profile, cookies.error()));
        return;
    }
    const std::set<std::string> kept_hosts(hosts.begin(), hosts.end());
    hand_off_imported_cookies(app, std::move(profile),
                              keep_cookies_for_sites(std::move(*cookies), kept_hosts));
}

}  // namespace corvane::browser
