#pragma once
// The JSON records the browser controls show for leases and control requests.
// Tokens are never written.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "browser/broker/broker.h"

namespace corvane::browser {

// {id, label} of the profile, or null when there is no id or no such profile.
Json profile_ref_json(const std::vector<BrowserProfile>& profiles,
                      const std::optional<std::string>& profile);

// {action, agent, answeredBy, expiresInMs, lease, profile, sites, tabs}.
Json serialize_broker_lease(const Broker& broker, const Lease& lease, std::uint64_t now);

// {agent, expiresInMs, id, profile, reason, sites, tab}.
Json serialize_control_request(const std::vector<BrowserProfile>& profiles,
                               const ControlRequest& request, std::uint64_t now);

// The lease shown as the browser's agent: the first holding the active tab,
// else the last lease; null without leases.
Json serialize_agent_lease(const Broker& broker, std::uint64_t now);

}  // namespace corvane::browser
