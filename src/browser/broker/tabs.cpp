/*
 * Keeps the tab map, the tab order, the active tab and the hidden times of a broker in step with
 * one another. A tab starts hidden, and its hidden time is cleared here when it is the active tab
 * of a visible browser. Closing a tab reaches further: it fails the tab's unfinished actions,
 * takes the tab out of the leases and picks a new active tab. The functions take no lock and read
 * no clock; the caller supplies the broker and the time.
 */
#include "browser/broker/tabs.h"

#include <algorithm>

namespace corvane::browser {

namespace {

constexpr std::size_t kTabIdBytes = 6;

BrokerError tab_gone() { return {"That tab is no longer open.", "tab_unknown"}; }

}  // namespace

BrokerResult<std::string> open_tab(Broker& broker, std::string_view profile,
                                   std::optional<std::string> opener, std::uint64_t now) {
    if (std::ranges::find(broker.profiles, profile, &BrowserProfile::id) ==
        broker.profiles.end()) {
        return broker_error("The browser profile does not exist.", "invalid_request");
    }
    const auto in_profile = std::ranges::count_if(
        broker.tabs, [&](const auto& entry) { return entry.second.profile == profile; });
    // The new tab comes on top of the count, hence >=: with a limit of 8, seven open tabs let one
    // more in and eight do not.
    if (static_cast<std::uint64_t>(in_profile) >= broker.limits.tabsPerProfile) {
        return broker_error("The browser has reached its tab limit. Close a tab first.",
                            "invalid_request");
    }
    std::string id;
    // The id must be free, because emplace on a taken key would add nothing while tab_order still
    // gained a second entry for it.
    do {
        id = "tab-" + broker_hex_token(broker, kTabIdBytes);
    } while (broker.tabs.contains(id));

    BrowserTab tab;
    tab.id = id;
    tab.profile = std::string(profile);
    tab.hidden_since = now;
    tab.opener = std::move(opener);
    broker.tabs.emplace(id, std::move(tab));
    broker.tab_order.push_back(id);
    return id;
}

BrokerStatus select_tab(Broker& broker, std::string_view tab_id, std::uint64_t now) {
    const auto selected = broker.tabs.find(tab_id);
    if (selected == broker.tabs.end()) return std::unexpected(tab_gone());
    if (broker.active_tab) {
        const auto previous = broker.tabs.find(*broker.active_tab);
        // A tab that is already hidden keeps its earlier time: if the browser was hidden at 1000
        // and the person switches tabs at 5000, the previous tab still counts from 1000.
        if (previous != broker.tabs.end() && !previous->second.hidden_since) {
            previous->second.hidden_since = now;
        }
    }
    broker.active_tab = std::string(tab_id);
    // In an invisible browser the selected tab stays hidden until set_broker_visibility shows it.
    if (broker.visible) selected->second.hidden_since.reset();
    return {};
}

void set_broker_visibility(Broker& broker, bool visible, std::uint64_t now) {
    broker.visible = visible;
    if (!broker.active_tab) return;
    const auto active = broker.tabs.find(*broker.active_tab);
    if (active == broker.tabs.end()) return;
    if (visible) {
        active->second.hidden_since.reset();
    } else if (!active->second.hidden_since) {
        active->second.hidden_since = now;
    }
}

void drop_failed_actions(Broker& broker) {
    std::erase_if(broker.actions, [](const QueuedAction& action) {
        return action.outcome.kind == ActionOutcome::Kind::failed && action.drop_when_failed;
    });
}

BrokerResult<std::optional<std::string>> close_tab(Broker& broker, std::string_view tab_id,
                                                   std::uint64_t now) {
    const auto found = broker.tabs.find(tab_id);
    if (found == broker.tabs.end()) return std::unexpected(tab_gone());
    // The record is moved out because its id and opener are needed after the erase. tab_id is not
    // used from here on, as it may view text that the erase destroys.
    const BrowserTab closed = std::move(found->second);
    broker.tabs.erase(found);
    std::erase(broker.tab_order, closed.id);

    for (QueuedAction& action : broker.actions) {
        const auto kind = action.outcome.kind;
        if (action.tab == closed.id &&
            (kind == ActionOutcome::Kind::waiting || kind == ActionOutcome::Kind::running)) {
            action.outcome = {ActionOutcome::Kind::failed, {}, {"The tab closed.", "page_stopped"}};
        }
    }
    // Has to follow the loop above, so that actions which just failed and ask to be dropped go at
    // once; the others stay with their page_stopped error.
    drop_failed_actions(broker);
    for (Lease& lease : broker.leases) lease.tabs.erase(closed.id);

    if (!broker.active_tab) return std::optional<std::string>{};
    if (*broker.active_tab != closed.id) return broker.active_tab;
    broker.active_tab.reset();
    std::optional<std::string> next;
    // The opener was stored unchecked and may have closed since. The fallback is the last tab in
    // the order, whichever profile it belongs to.
    if (closed.opener && broker.tabs.contains(*closed.opener)) {
        next = closed.opener;
    } else if (!broker.tab_order.empty()) {
        next = broker.tab_order.back();
    }
    if (next) (void)select_tab(broker, *next, now);
    return next;
}

const BrowserTab* find_tab_record(const std::map<std::string, BrowserTab, std::less<>>& tabs,
                                  std::string_view tab_id) {
    const auto it = tabs.find(tab_id);
    return it == tabs.end() ? nullptr : &it->second;
}

}  // namespace corvane::browser
