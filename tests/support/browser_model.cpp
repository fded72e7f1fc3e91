/*
 * Builds browser models in memory and gives tests ways to seed and inspect them.
 * make_browser_shared fills a broker and wraps it in shared state, optionally on a clock from
 * still_clock. Once an application manages that state, seed_control_request reaches the same
 * broker under its lock. find_key searches JSON independently of the model.
 */
#include "support/browser_model.h"

#include <chrono>

#include "browser/broker/limits.h"

namespace corvane::test {

std::shared_ptr<browser::BrowserShared> make_browser_shared(
    const browser::BrowserSettings& settings, std::optional<browser::HelperPaths> helper_paths,
    browser::BrokerClock clock) {
    browser::Broker broker(browser::broker_limits().limits, kTestViewerPort);
    for (const auto& profile : settings.profiles) {
        (void)browser::add_browser_profile(broker, profile.id, profile.label);
    }
    for (const auto& origin : settings.approved_origins) broker.approved_origins.insert(origin);
    // The broker is moved into the model, so its profiles and approved origins must be added
    // before this.
    auto model = std::make_shared<browser::BrowserModel>(std::nullopt, std::move(broker), settings,
                                                         false, std::move(clock));
    return std::make_shared<browser::BrowserShared>(std::move(helper_paths), std::move(model));
}

bool seed_control_request(const fw::App& app, browser::ControlRequest request) {
    const auto shared = app.state<browser::BrowserShared>();
    if (!shared) return false;
    auto broker = browser::lock_broker_state(*shared->model);
    broker->requests.push_back(std::move(request));
    return true;
}

browser::BrokerClock still_clock(std::uint64_t ms) {
    const auto base = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    const auto now = base + std::chrono::milliseconds(ms);
    // The time is captured by value: still_clock(1500) answers base plus 1.5 seconds at every
    // reading.
    return browser::BrokerClock(base, [now] { return now; });
}

// Searches depth first: "k" in {"a":[{"k":1}]} gives "/a/0/k". A hit contains at least one slash,
// so an empty result can only mean not found.
std::string find_key(const Json& value, const std::string& key, const std::string& at) {
    if (value.is_object()) {
        for (const auto& [name, member] : value.items()) {
            if (name == key) return at + "/" + name;
            if (auto found = find_key(member, key, at + "/" + name); !found.empty()) return found;
        }
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (auto found = find_key(value[i], key, at + "/" + std::to_string(i));
                !found.empty()) {
                return found;
            }
        }
    }
    return "";
}

}  // namespace corvane::test
