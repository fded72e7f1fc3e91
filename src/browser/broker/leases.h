#pragma once
// Control requests and leases: deciding a waiting request, the expiry sweeps,
// and ending one lease, every lease or the leases of one profile.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "browser/broker/broker.h"

namespace corvane::browser {

// The message and error code a lease ends with.
const BrokerError& lease_end_error(LeaseEndReason reason);

// Either outcome when the other is none; otherwise the first's lease and
// reason with both tab lists joined, sorted and without repeats.
std::optional<EndedLease> merge_ended_leases(std::optional<EndedLease> first,
                                             std::optional<EndedLease> second);

// The requested tab when it is open and no lease holds it.
std::optional<std::string> requested_tab_if_free(const Broker& broker,
                                                 const std::optional<std::string>& tab);

// Answers a pending request: allow grants a lease, deny refuses it.
BrokerStatus decide_control_request(Broker& broker, std::string_view request_id, bool allow,
                                    std::uint64_t now);

// Ends the lease with this id; none when no lease has it.
std::optional<EndedLease> end_lease(Broker& broker, std::string_view lease_id,
                                    LeaseEndReason reason, std::uint64_t now);

std::optional<EndedLease> end_all_leases(Broker& broker, LeaseEndReason reason,
                                         std::uint64_t now);

// The person's stop (denies every pending request too) or take-over, for
// every agent.
std::optional<EndedLease> revoke_all_leases_now(Broker& broker, bool stop, std::uint64_t now);

// The person's stop or take-over for one lease; without a lease id, stop acts
// for every agent and take-over picks the lease on the active tab, or the only
// lease.
std::optional<EndedLease> stop_agent_control(Broker& broker, bool stop,
                                             const std::optional<std::string>& lease_id,
                                             std::uint64_t now);

// Ends every lease holding a tab of the profile and resets the profile's tabs.
BrokerResult<std::optional<EndedLease>> end_profile_leases(Broker& broker,
                                                           std::string_view profile,
                                                           std::uint64_t now);

}  // namespace corvane::browser
