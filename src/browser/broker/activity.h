#pragma once
// The short log of what agents were allowed to do and when their control ended.
#include <cstdint>
#include <deque>
#include <string_view>

#include "browser/broker/broker.h"

namespace corvane::browser {

// Appends an entry (summary cut to 200 characters) and drops the oldest
// beyond the broker's activity limit.
void append_activity(Broker& broker, std::uint64_t now, std::string_view agent,
                     std::string_view summary, std::string_view outcome);

// The entries newest first, each {agent, agoMs, outcome, site, summary}.
Json append_activity_json(const std::deque<ActivityEntry>& activity, std::uint64_t now);

}  // namespace corvane::browser
