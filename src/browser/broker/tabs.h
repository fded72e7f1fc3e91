#pragma once
// The broker's tabs: opening under the per-profile limit, the active tab,
// closing, and the browser's visibility.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "browser/broker/broker.h"

namespace corvane::browser {

// Opens a tab in `profile` and returns its new id; the tab does not become
// active.
BrokerResult<std::string> open_tab(Broker& broker, std::string_view profile,
                                   std::optional<std::string> opener, std::uint64_t now);

BrokerStatus select_tab(Broker& broker, std::string_view tab_id, std::uint64_t now);

// Closes a tab and returns the active tab afterwards.
BrokerResult<std::optional<std::string>> close_tab(Broker& broker, std::string_view tab_id,
                                                   std::uint64_t now);

void set_broker_visibility(Broker& broker, bool visible, std::uint64_t now);

const BrowserTab* find_tab_record(const std::map<std::string, BrowserTab, std::less<>>& tabs,
                                  std::string_view tab_id);

// Removes every failed action that asks to be dropped when it fails.
void drop_failed_actions(Broker& broker);

}  // namespace corvane::browser
