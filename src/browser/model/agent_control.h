#pragma once
// The broker's agent-control flag, read from the viewer's configuration file
// through a one-entry cache keyed by the file's size and modification time.
#include <cstdint>
#include <optional>
#include <string_view>

#include "browser/model/shared.h"

namespace corvane::browser {

// A configuration file larger than this counts as off without being read.
inline constexpr std::uint64_t kMaxViewerConfigBytes = 8 * 1024 * 1024;

struct AgentControlChange {
    bool changed = false;
    // The leases ended by switching off, folded; none when there were none.
    std::optional<EndedLease> ended;
};

// Whether a configuration file's bytes list the tool group "browser" under
// `mcp`.`toolGroups` (an array of names, or a comma-separated string).
bool agent_control_enabled_in(std::string_view config_bytes);

// Rereads the flag (from the cache while the file's size and modification
// time are unchanged) and stores it in the broker; switching off withdraws
// the pending requests and ends every lease. Nothing before the start-up step
// has set the source. Call with no model lock held.
AgentControlChange refresh_agent_control(BrowserModel& model);

}  // namespace corvane::browser
