/*
 * Carries out the person's tab, navigation and halting requests on the shared broker, passing the
 * model clock's time wherever a change needs it. A control reads what it needs from the request or
 * the active tab, does its work, and answers JSON or the message of the first error. Closing and
 * selecting a tab share one locked path, and stopping and taking over share another that differs
 * by a flag. Calls given a `Broker` run under the lock taken here, while calls given the model or
 * the shared state are made without it.
 */
#include "browser/controls/tab_controls.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "browser/address_input.h"
#include "browser/broker/leases.h"
#include "browser/broker/tabs.h"
#include "browser/broker/targets.h"
#include "browser/model/operations.h"

namespace corvane::browser {

namespace {

constexpr std::size_t kMaxLeaseIdBytes = 64;

// The text of `key` when it is a string of 1 to `max_bytes` bytes.
std::optional<std::string> optional_text(const Json& request, std::string_view key,
                                         std::size_t max_bytes) {
    const auto text = json::string_member(request, key);
    // Missing, empty and overlong texts all come back as none, so a caller cannot tell them apart.
    // The limit is inclusive: with 64, a text of 64 bytes passes and one of 65 does not.
    if (!text || text->empty() || text->size() > max_bytes) return std::nullopt;
    return text;
}

bool is_known_profile(const Broker& broker, std::string_view id) {
    return std::ranges::find(broker.profiles, id, &BrowserProfile::id) != broker.profiles.end();
}

// The profile a new tab opens in, or none when the broker has no profile.
std::optional<std::string> new_tab_profile(const Broker& broker, const Json& request) {
    // A named profile counts only if the broker has it. An unknown name is no error; the choice
    // falls through to the active tab's profile.
    if (const auto named = json::string_member(request, "profile");
        named && is_known_profile(broker, *named)) {
        return named;
    }
    if (broker.active_tab) {
        // The active id may have no tab record, in which case the first profile is used.
        if (const BrowserTab* active = find_tab_record(broker.tabs, *broker.active_tab)) {
            return active->profile;
        }
    }
    // This test must stay ahead of `front()`, which is undefined on an empty list.
    if (broker.profiles.empty()) return std::nullopt;
    return broker.profiles.front().id;
}

// Reads `tab`, then runs `act` on it under the broker lock; its error is the reply.
template <class Act>
Result<Json> act_on_named_tab(const ControlCall& call, Act act) {
    // The argument is read before the lock is taken, so a request without a usable `tab` does not
    // touch the broker.
    const auto tab = get_control_string_arg(call.request, "tab");
    if (!tab) return fail(tab.error());
    BrowserModel& model = *call.shared->model;
    auto broker = lock_broker_state(model);
    // `act` runs with the broker lock held and must not take it again. Only the message of its
    // error is passed on.
    if (auto done = act(*broker, *tab, model.clock.now()); !done) {
        return fail(std::move(done.error().message));
    }
    return Json();
}

// The person halts agents: `stopping` for `stop`, else a take-over. The
// broker's outcome is not the reply.
Result<Json> halt_agents(BrowserShared& shared, const Json& request, bool stopping) {
    // An unusable `lease` is passed on as none instead of being refused.
    const auto lease = optional_text(request, "lease", kMaxLeaseIdBytes);
    const bool all = json::bool_member(request, "all") == true;
    BrowserModel& model = *shared.model;
    auto broker = lock_broker_state(model);
    // `all` wins over `lease`: with both sent, the named lease is ignored and all leases are
    // revoked.
    if (all) {
        (void)revoke_all_leases_now(*broker, stopping, model.clock.now());
    } else {
        (void)stop_agent_control(*broker, stopping, lease, model.clock.now());
    }
    return Json();
}

}  // namespace

Result<Json> take_over_active_tab(const ControlCall& call) {
    const auto tab = active_tab_id(*call.shared);
    if (!tab) return fail(tab.error());
    take_over_tab(*call.shared->model, *tab);
    return Json();
}

Result<Json> navigate_control(const ControlCall& call) {
    BrowserModel& model = *call.shared->model;
    const auto tab = active_tab_id(*call.shared);
    if (!tab) return fail(tab.error());
    const auto input = get_control_string_arg(call.request, "input");
    if (!input) return fail(input.error());
    const std::string engine = get_search_engine_id(model);
    const auto target = resolve_address_input(*input, engine);
    // Each failure up to this point returns before the take-over, so input that gives no target
    // leaves the tab with whoever holds it.
    if (!target) return fail(target.error());

    // The person's navigation takes the tab over whatever the check decides.
    take_over_tab(model, *tab);
    TargetVerdict verdict;
    {
        // The lock covers the check alone. The verdict is declared outside the block so the reply
        // can be built after the lock is released.
        auto broker = lock_broker_state(model);
        verdict = check_navigation_target(*broker, *tab, *target);
    }
    return Json{{"loaded", verdict.kind == TargetVerdict::Kind::allowed}};
}

Result<Json> new_tab_control(const ControlCall& call) {
    BrowserModel& model = *call.shared->model;
    auto broker = lock_broker_state(model);
    // One lock spans choosing the profile, opening and selecting, so no other holder of the lock
    // can remove the profile or the new tab in between.
    const auto profile = new_tab_profile(*broker, call.request);
    if (!profile) return fail(std::string(kNoProfile));
    auto opened = open_tab(*broker, *profile, std::nullopt, model.clock.now());
    if (!opened) return fail(std::move(opened.error().message));
    // The opened tab stays when it cannot be selected.
    if (auto selected = select_tab(*broker, *opened, model.clock.now()); !selected) {
        return fail(std::move(selected.error().message));
    }
    return Json{{"tab", *opened}};
}

Result<Json> close_tab_control(const ControlCall& call) {
    return act_on_named_tab(call, [](Broker& broker, std::string_view tab, std::uint64_t now) {
        return close_tab(broker, tab, now);
    });
}

Result<Json> select_tab_control(const ControlCall& call) {
    return act_on_named_tab(call, [](Broker& broker, std::string_view tab, std::uint64_t now) {
        return select_tab(broker, tab, now);
    });
}

Result<Json> stop_control(const ControlCall& call) {
    return halt_agents(*call.shared, call.request, true);
}

Result<Json> take_over_control(const ControlCall& call) {
    return halt_agents(*call.shared, call.request, false);
}

}  // namespace corvane::browser
