/*
 * Builds JSON from broker state without changing it. Leases and requests share the helpers for
 * agents, optional text and profile references, and both give expiry as time left from the
 * caller's `now`, so a reader needs no access to the broker's clock. serialize_agent_lease only
 * picks a lease and leaves the writing to serialize_broker_lease.
 */
#include "browser/broker/control_records.h"

#include <algorithm>

namespace corvane::browser {

namespace {

Json agent_json(const AgentIdentity& agent) {
    return {{"harness", agent.harness},
            {"id", agent.id},
            {"name", agent.name},
            {"session", agent.session}};
}

Json optional_text(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

// Comparing first keeps the unsigned subtraction from wrapping. With an expiry of 5000, a `now` of
// 4200 leaves 800, and 5000 or later leaves 0.
std::uint64_t remaining(std::uint64_t expires_at, std::uint64_t now) {
    return expires_at > now ? expires_at - now : 0;
}

// The kind of the first running action found on the lease's tabs, in tab order.
Json running_action(const Broker& broker, const Lease& lease) {
    for (const std::string& tab : lease.tabs) {
        const auto action = std::ranges::find_if(broker.actions, [&](const QueuedAction& a) {
            return a.tab == tab && a.outcome.kind == ActionOutcome::Kind::running;
        });
        // A tab without a running action does not end the search, as a later tab of the lease may
        // have one. Waiting and finished actions are passed over.
        if (action == broker.actions.end()) continue;
        if (auto kind = json::string_member(action->request, "kind")) return *kind;
        // A running action whose request has no text `kind` is still reported, under this general
        // name, so null keeps meaning that nothing runs.
        return "act";
    }
    return nullptr;
}

}  // namespace

Json profile_ref_json(const std::vector<BrowserProfile>& profiles,
                      const std::optional<std::string>& profile) {
    if (!profile) return nullptr;
    const auto found = std::ranges::find(profiles, *profile, &BrowserProfile::id);
    // A lease or request can name an id that is not in the list; it is then written as null rather
    // than failing the record.
    if (found == profiles.end()) return nullptr;
    return {{"id", found->id}, {"label", found->label}};
}

Json serialize_broker_lease(const Broker& broker, const Lease& lease, std::uint64_t now) {
    return {
        {"action", running_action(broker, lease)},
        {"agent", agent_json(lease.agent)},
        {"answeredBy", optional_text(lease.answered_by)},
        {"expiresInMs", remaining(lease.expires_at, now)},
        {"lease", lease.id},
        {"profile", profile_ref_json(broker.profiles, lease.profile)},
        {"sites", lease.sites},
        {"tabs", Json(std::vector<std::string>(lease.tabs.begin(), lease.tabs.end()))},
    };
}

Json serialize_control_request(const std::vector<BrowserProfile>& profiles,
                               const ControlRequest& request, std::uint64_t now) {
    return {
        {"agent", agent_json(request.agent)},
        {"expiresInMs", remaining(request.expires_at, now)},
        {"id", request.id},
        {"profile", profile_ref_json(profiles, request.profile)},
        {"reason", request.reason},
        {"sites", request.sites},
        {"tab", optional_text(request.tab)},
    };
}

Json serialize_agent_lease(const Broker& broker, std::uint64_t now) {
    if (broker.leases.empty()) return nullptr;
    if (broker.active_tab) {
        for (const Lease& lease : broker.leases) {
            if (lease.tabs.contains(*broker.active_tab)) {
                return serialize_broker_lease(broker, lease, now);
            }
        }
    }
    // Reached when no tab is active or no lease holds the active one. Grants are appended, so the
    // last lease is the newest.
    return serialize_broker_lease(broker, broker.leases.back(), now);
}

}  // namespace corvane::browser
