/*
 * Turns waiting control requests into leases and ends leases, keeping requests, queued actions and
 * the activity log in step. decide_control_request first retires whatever has expired, then
 * denies, withdraws or grants. Every ending here goes through end_lease, which removes the lease,
 * remembers its token with the reason, fails its unfinished actions and logs the event. The
 * functions that may end several leases gather ids first, end them one by one and merge the
 * outcomes into one.
 */
#include "browser/broker/leases.h"

#include <algorithm>
#include <limits>

#include "browser/broker/activity.h"
#include "browser/broker/tabs.h"
#include "browser/broker/targets.h"

namespace corvane::browser {

namespace {

constexpr std::size_t kLeaseTokenBytes = 32;
constexpr std::size_t kLeaseIdBytes = 6;

// Tests the room left before adding, because an unsigned sum that wrapped would put a lease's
// expiry in the past.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += separator;
        out += texts[i];
    }
    return out;
}

// Takes ids, not references, because end_lease erases from broker.leases and shifts the leases
// behind it. An id that is not found adds nothing, and the result is null when no lease ended.
std::optional<EndedLease> end_leases(Broker& broker, const std::vector<std::string>& ids,
                                     LeaseEndReason reason, std::uint64_t now) {
    std::optional<EndedLease> outcome;
    for (const std::string& id : ids) {
        outcome = merge_ended_leases(std::move(outcome), end_lease(broker, id, reason, now));
    }
    return outcome;
}

// The copy lets end_all_leases walk a fixed list while the leases themselves are being erased.
std::vector<std::string> lease_ids(const Broker& broker) {
    std::vector<std::string> ids;
    for (const Lease& lease : broker.leases) ids.push_back(lease.id);
    return ids;
}

// Requests already granted, withdrawn or expired keep their state.
void deny_pending_requests(Broker& broker) {
    for (ControlRequest& request : broker.requests) {
        if (request.state == RequestState::pending) request.state = RequestState::denied;
    }
}

}  // namespace

// The errors are static, so the returned reference stays valid for callers such as end_lease.
// Being taken over and navigation by the person read the same to the agent. profileCleared leaves
// the switch and reaches the final return.
const BrokerError& lease_end_error(LeaseEndReason reason) {
    static const BrokerError kStopped{"The person stopped the agent in the browser.",
                                      "lease_revoked"};
    static const BrokerError kTakenOver{"The person took over the browser.", "lease_revoked"};
    static const BrokerError kExpired{"The browser lease expired. Ask for control again.",
                                      "lease_expired"};
    static const BrokerError kAgentControlOff{
        "The person turned off agent control of the browser.", "lease_revoked"};
    static const BrokerError kProfileCleared{"The person cleared the browser profile.",
                                             "lease_revoked"};
    switch (reason) {
        case LeaseEndReason::stopped:
            return kStopped;
        case LeaseEndReason::takenOver:
        case LeaseEndReason::navigatedByPerson:
            return kTakenOver;
        case LeaseEndReason::expired:
            return kExpired;
        case LeaseEndReason::agentControlOff:
            return kAgentControlOff;
        case LeaseEndReason::profileCleared:
            break;
    }
    return kProfileCleared;
}

// The first outcome's lease id and reason win; only tabs are taken from the second. Tabs {a, c}
// and {b, c} become {a, b, c}.
std::optional<EndedLease> merge_ended_leases(std::optional<EndedLease> first,
                                             std::optional<EndedLease> second) {
    if (!first) return second;
    if (!second) return first;
    first->tabs.insert(first->tabs.end(), std::make_move_iterator(second->tabs.begin()),
                       std::make_move_iterator(second->tabs.end()));
    // unique removes only neighbouring repeats, so the tabs must be sorted first.
    std::ranges::stable_sort(first->tabs);
    const auto repeats = std::ranges::unique(first->tabs);
    first->tabs.erase(repeats.begin(), repeats.end());
    return first;
}

// A tab that is gone or held by a lease gives null, not an error, so a grant goes ahead without it
// and no tab gets two holders.
std::optional<std::string> requested_tab_if_free(const Broker& broker,
                                                 const std::optional<std::string>& tab) {
    if (!tab || !broker.tabs.contains(*tab)) return std::nullopt;
    const bool held = std::ranges::any_of(
        broker.leases, [&](const Lease& lease) { return lease.tabs.contains(*tab); });
    if (held) return std::nullopt;
    return tab;
}

BrokerStatus decide_control_request(Broker& broker, std::string_view request_id, bool allow,
                                    std::uint64_t now) {
    // Runs before the lookup, so an answer that comes too late finds the request no longer
    // pending. An expiry equal to `now` counts as expired.
    for (ControlRequest& request : broker.requests) {
        if (request.state == RequestState::pending && request.expires_at <= now) {
            request.state = RequestState::expired;
        }
    }
    // Expired leases end before the checks below, so they neither fill a place under maxLeases nor
    // block the same agent from a new lease. Their ids are collected first because ending them
    // alters the vector.
    std::vector<std::string> expired;
    for (const Lease& lease : broker.leases) {
        if (lease.expires_at <= now) expired.push_back(lease.id);
    }
    (void)end_leases(broker, expired, LeaseEndReason::expired, now);

    const auto found = std::ranges::find_if(broker.requests, [&](const ControlRequest& r) {
        return r.id == request_id && r.state == RequestState::pending;
    });
    if (found == broker.requests.end()) {
        return broker_error("That request is no longer waiting.", "request_unknown");
    }
    ControlRequest& request = *found;
    if (!allow) {
        request.state = RequestState::denied;
        return {};
    }

    const std::uint64_t lease_count = broker.leases.size();
    const bool same_agent = std::ranges::any_of(
        broker.leases, [&](const Lease& lease) { return lease.agent.id == request.agent.id; });
    // A request that cannot be granted is withdrawn, so it cannot be answered a second time. With
    // maxLeases at 2 and two leases live, a third is refused with the count in the message; agent
    // control being off or a lease already held by this agent gives the general message.
    if (!broker.agent_control || lease_count >= broker.limits.maxLeases || same_agent) {
        request.state = RequestState::withdrawn;
        if (broker.agent_control && lease_count >= broker.limits.maxLeases) {
            return broker_error(std::to_string(lease_count) +
                                    " agents are using or asking for the built-in browser, "
                                    "which takes " +
                                    std::to_string(broker.limits.maxLeases) +
                                    " at a time. Try again later.",
                                "busy");
        }
        return broker_error("The browser cannot take this request now.", "busy");
    }

    std::string token = broker_hex_token(broker, kLeaseTokenBytes);
    if (token.find_first_not_of('0') == std::string::npos) {
        request.state = RequestState::withdrawn;
        return broker_error("The browser could not create a lease.", "unavailable");
    }
    // The last way to fail is behind, so the revision and the new lease change together, and the
    // lease records the raised number.
    ++broker.revision;

    Lease lease;
    if (auto tab = requested_tab_if_free(broker, request.tab)) lease.tabs.insert(std::move(*tab));
    request.state = RequestState::granted;
    // The request gets its copy before the token is moved into the lease below; the other order
    // would store a moved-from string.
    request.token = token;
    lease.id = "lease-" + broker_hex_token(broker, kLeaseIdBytes);
    lease.token = std::move(token);
    lease.agent = request.agent;
    lease.sites = request.sites;
    lease.profile = request.profile;
    lease.expires_at = saturating_add(now, broker.limits.leaseMs);
    lease.revision = broker.revision;

    for (const std::string& site : lease.sites) {
        if (site.starts_with("http://")) (void)approve_origin(broker, site);
    }
    // The summary and agent name are copied out before the lease is moved into the vector, as both
    // are needed for the log afterwards.
    const std::string summary = "Control granted for " + joined(lease.sites, ", ");
    const std::string agent_name = lease.agent.name;
    broker.leases.push_back(std::move(lease));
    append_activity(broker, now, agent_name, summary, "granted");
    return {};
}

std::optional<EndedLease> end_lease(Broker& broker, std::string_view lease_id,
                                    LeaseEndReason reason, std::uint64_t now) {
    const auto found = std::ranges::find(broker.leases, lease_id, &Lease::id);
    if (found == broker.leases.end()) return std::nullopt;
    // Moved out before the erase because the token, id and agent name are still needed below. From
    // here on the lease no longer counts as held.
    Lease lease = std::move(*found);
    broker.leases.erase(found);
    ++broker.revision;

    // The token is kept with its reason after the lease is gone; beyond 16 the oldest are
    // forgotten.
    broker.ended_leases.push_back({std::move(lease.token), reason});
    while (broker.ended_leases.size() > kEndedLeasesKept) broker.ended_leases.pop_front();

    const BrokerError& error = lease_end_error(reason);
    std::vector<std::string> interrupted;
    // Finished and already failed actions keep their outcome. Waiting and running ones fail with
    // the ending's error, but only running ones are reported as interrupted, since a waiting
    // action had not begun on its tab.
    for (QueuedAction& action : broker.actions) {
        if (action.lease != lease.id) continue;
        const auto kind = action.outcome.kind;
        if (kind == ActionOutcome::Kind::running) interrupted.push_back(action.tab);
        if (kind == ActionOutcome::Kind::waiting || kind == ActionOutcome::Kind::running) {
            action.outcome = {ActionOutcome::Kind::failed, {}, error};
        }
    }
    // Must follow the loop, so that it sees the failures just set.
    drop_failed_actions(broker);
    append_activity(broker, now, lease.agent.name, error.message, "ended");

    std::ranges::sort(interrupted);
    const auto repeats = std::ranges::unique(interrupted);
    interrupted.erase(repeats.begin(), repeats.end());
    return EndedLease{std::move(lease.id), std::move(interrupted), reason};
}

std::optional<EndedLease> end_all_leases(Broker& broker, LeaseEndReason reason,
                                         std::uint64_t now) {
    return end_leases(broker, lease_ids(broker), reason, now);
}

// Stopping also denies pending requests, so none of them can be granted afterwards; taking over
// leaves them waiting for an answer.
std::optional<EndedLease> revoke_all_leases_now(Broker& broker, bool stop, std::uint64_t now) {
    if (!stop) return end_all_leases(broker, LeaseEndReason::takenOver, now);
    deny_pending_requests(broker);
    return end_all_leases(broker, LeaseEndReason::stopped, now);
}

// A given id ends just that lease. Without one, stopping ends them all, while taking over looks
// for a single lease: the holder of the active tab, else the only lease there is. With two leases
// and neither holding the active tab, nothing ends and the result is null.
std::optional<EndedLease> stop_agent_control(Broker& broker, bool stop,
                                             const std::optional<std::string>& lease_id,
                                             std::uint64_t now) {
    if (lease_id) {
        return end_lease(broker, *lease_id,
                         stop ? LeaseEndReason::stopped : LeaseEndReason::takenOver, now);
    }
    if (stop) return revoke_all_leases_now(broker, true, now);
    std::optional<std::string> chosen;
    if (broker.active_tab) {
        const auto holder = std::ranges::find_if(broker.leases, [&](const Lease& lease) {
            return lease.tabs.contains(*broker.active_tab);
        });
        // The id is copied because end_lease moves from and erases the lease that owns it.
        if (holder != broker.leases.end()) chosen = holder->id;
    }
    if (!chosen && broker.leases.size() == 1) chosen = broker.leases.front().id;
    if (!chosen) return std::nullopt;
    return end_lease(broker, *chosen, LeaseEndReason::takenOver, now);
}

BrokerResult<std::optional<EndedLease>> end_profile_leases(Broker& broker,
                                                           std::string_view profile,
                                                           std::uint64_t now) {
    // Checked before anything changes, so an unknown profile leaves leases, tabs and revision
    // alone. A known profile with no leases to end succeeds with an empty outcome.
    if (std::ranges::find(broker.profiles, profile, &BrowserProfile::id) ==
        broker.profiles.end()) {
        return broker_error("The browser profile does not exist.", "invalid_request");
    }
    // Leases are matched by the profile of the tabs they hold, not by their own `profile` field. A
    // tab id without a record matches nothing.
    const auto in_profile = [&](const std::string& tab_id) {
        const BrowserTab* tab = find_tab_record(broker.tabs, tab_id);
        return tab != nullptr && tab->profile == profile;
    };
    std::vector<std::string> ids;
    for (const Lease& lease : broker.leases) {
        if (std::ranges::any_of(lease.tabs, in_profile)) ids.push_back(lease.id);
    }
    std::optional<EndedLease> outcome = end_leases(broker, ids, LeaseEndReason::profileCleared, now);
    // Raised even when no lease ended, because the reset counts of the profile's tabs change
    // regardless.
    ++broker.revision;
    for (auto& [id, tab] : broker.tabs) {
        if (tab.profile == profile) ++tab.reset_count;
    }
    return outcome;
}

}  // namespace corvane::browser
