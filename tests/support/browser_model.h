#pragma once
// A built-in browser model seeded in-process, as the start-up step would
// leave it, for tests that drive the model, the record and the controls.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "browser/model/shared.h"
#include "framework/app.h"

namespace corvane::test {

inline constexpr std::uint16_t kTestViewerPort = 7824;

// A model without a settings file, from `settings` (profiles included),
// on `clock`.
std::shared_ptr<browser::BrowserShared> make_browser_shared(
    const browser::BrowserSettings& settings = {},
    std::optional<browser::HelperPaths> helper_paths = std::nullopt,
    browser::BrokerClock clock = browser::BrokerClock());

// Queues `request` in the broker of the application's managed BrowserShared,
// under its broker lock, as an agent's request for control would arrive.
// False when no BrowserShared is managed.
bool seed_control_request(const fw::App& app, browser::ControlRequest request);

// A broker clock that stands still at `ms` after its base time.
browser::BrokerClock still_clock(std::uint64_t ms);

// The first object key named `key` anywhere in `value`, as a path; empty when none.
std::string find_key(const Json& value, const std::string& key, const std::string& at = "");

}  // namespace corvane::test
