/*
 * Starts the work on a profile's sign-ins: listing the sites, loading the confirmed ones and
 * clearing them. Each of the three checks its request, publishes a progress state to the browser
 * slot, and then gives a job to a worker thread. The slot is written before the thread starts so
 * that the worker's own result comes later and is not overwritten. When no thread starts, the slot
 * turns to "failed" while the reply stays null. Loading also leaves a pending confirmation in the
 * model, which the job refers to by id.
 */
#include "browser/controls/sign_in_controls.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "browser/broker/leases.h"
#include "browser/model/push.h"
#include "browser/selection_readers.h"
#include "browser/signins/clear_workers.h"
#include "browser/signins/load_workers.h"

namespace corvane::browser {

namespace {

// A JSON integer of 0 to 2^64-1; a fraction, an exponent or a sign does not count.
std::optional<std::uint64_t> read_revision(const Json& request) {
    const auto it = request.find("revision");
    if (it == request.end()) return std::nullopt;
    // The unsigned test must come first: is_number_integer is also true for unsigned values, and
    // one above 2^63-1 would turn negative when read as signed. So 5 is accepted, while -1 and 5.0
    // are refused.
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
    return std::nullopt;
}

// The hosts pass through a std::set, so a host sent twice counts once.
TextSet read_host_set(const Json& request, std::string_view name) {
    std::set<std::string> hosts = get_string_set_arg(request, name);
    return TextSet(std::make_move_iterator(hosts.begin()), std::make_move_iterator(hosts.end()));
}

// The answer holds for the moment of the check, as the lock is released on return.
bool profile_exists(BrowserModel& model, std::string_view profile) {
    const auto broker = lock_broker_state(model);
    return std::ranges::find(broker->profiles, profile, &BrowserProfile::id) !=
           broker->profiles.end();
}

}  // namespace

// Takes a Json and not a text because clearing every profile has no single one to name; the member
// is then null.
Json sign_in_worker_not_started(const Json& profile) {
    return Json{{"message", kSwitchNoThread}, {"profile", profile}, {"state", "failed"}};
}

Result<Json> start_sign_in_discovery(const fw::App& app,
                                     const std::shared_ptr<BrowserShared>& shared,
                                     const Json& request, const SignInWork& work) {
    const auto profile = get_control_string_arg(request, "profile");
    if (!profile) return fail(profile.error());
    if (work.helper == nullptr) return fail(std::string(kNoSignInsYet));

    publish_browser_slot(app, *shared, Json{{"profile", *profile}, {"state", "reading"}});
    CookieSitesJob job{shared, app, work.helper, std::string(*profile)};
    if (!work.start_thread([job = std::move(job)]() mutable {
            run_cookie_sites_thread(std::move(job));
        })) {
        // Replaces "reading", which would otherwise stay up with no worker to end it.
        publish_browser_slot(app, *shared, sign_in_worker_not_started(*profile));
    }
    return Json();
}

// Checks in order the helper, the profile argument, the revision and the profile's existence.
// Nothing is recorded or published until these have passed.
Result<Json> load_sign_ins_for_profile(const fw::App& app,
                                       const std::shared_ptr<BrowserShared>& shared,
                                       const Json& request, const SignInWork& work) {
    if (work.helper == nullptr) return fail(std::string(kNoSignInsYet));
    const auto profile = get_control_string_arg(request, "profile");
    if (!profile) return fail(profile.error());
    const auto revision = read_revision(request);
    if (!revision) return fail(std::string(kControlsSentNoRevision));
    // The two sets part ways: `hosts` goes into the pending confirmation, `sensitive` travels with
    // the job.
    TextSet hosts = read_host_set(request, "hosts");
    TextSet confirmed = read_host_set(request, "sensitive");

    BrowserModel& model = *shared->model;
    if (!profile_exists(model, *profile)) return fail(std::string(kProfileMissing));
    Result<std::string> id;
    {
        auto pending = model.pending_confirmations.lock();
        // Recorded before the job exists, because the job needs the id this returns. The revision
        // goes along with the hosts, and a refusal ends the control before the slot changes.
        id = record_site_confirmation(*pending, *profile, *revision, std::move(hosts),
                                      model.clock.now());
    }
    if (!id) return fail(id.error());

    publish_browser_slot(app, *shared, Json{{"profile", *profile}, {"state", "loading"}});
    CookieConfirmationJob job{shared, app, work.helper, *id, std::string(*profile),
                              std::move(confirmed)};
    if (!work.start_thread([job = std::move(job)]() mutable {
            run_cookie_confirmation_thread(std::move(job));
        })) {
        // No worker will take the confirmation: take it back.
        {
            auto pending = model.pending_confirmations.lock();
            // Removed by id, so confirmations pending from other requests stay. The lock is
            // released before the slot is published.
            std::erase_if(*pending, [&](const PendingConfirmation& c) { return c.id == *id; });
        }
        publish_browser_slot(app, *shared, sign_in_worker_not_started(*profile));
    }
    return Json();
}

Result<Json> start_clear_sign_ins(const fw::App& app,
                                  const std::shared_ptr<BrowserShared>& shared,
                                  const Json& request, const SignInWork& work) {
    BrowserModel& model = *shared->model;
    // Just a literal true selects all profiles; {"all":1} falls through to the `profile` argument.
    // The object test guards value(), which throws on other JSON types.
    const bool all = request.is_object() && request.value("all", Json()) == Json(true);
    std::vector<std::string> profiles;
    Json profile_value;
    if (all) {
        // This lock ends with the branch, before the loop below takes it again.
        const auto broker = lock_broker_state(model);
        for (const BrowserProfile& profile : broker->profiles) profiles.push_back(profile.id);
    } else {
        const auto profile = get_control_string_arg(request, "profile");
        if (!profile) return fail(profile.error());
        profiles.emplace_back(*profile);
        profile_value = *profile;
    }

    // Leases end before the clearing starts. The lock is taken afresh for each profile, and a
    // failure returns before "clearing" is published.
    for (const std::string& profile : profiles) {
        auto broker = lock_broker_state(model);
        const auto ended = end_profile_leases(*broker, profile, model.clock.now());
        if (!ended) return fail(ended.error().message);
    }

    publish_browser_slot(app, *shared,
                         Json{{"all", all}, {"profile", profile_value}, {"state", "clearing"}});
    // The profile list moves into the job, so the failure branch reports `profile_value`, which
    // was copied.
    ClearSignInsJob job{app, std::move(profiles), profile_value, shared->model, all, work.helper};
    if (!work.start_thread([job = std::move(job)]() mutable {
            run_clear_sign_ins_thread(std::move(job));
        })) {
        publish_browser_slot(app, *shared, sign_in_worker_not_started(profile_value));
    }
    return Json();
}

}  // namespace corvane::browser
