/*
 * These operations change or read the broker under its lock, taken through lock_broker_state and
 * given up when the guard's scope ends. Because that lock must not be taken twice by one thread,
 * apply_docked_visibility finishes its call to ensure_browser_tab before it locks the broker
 * itself. The last three functions only convert values handed to them and take no lock.
 */
#include "browser/model/operations.h"

#include <utility>

#include "browser/broker/leases.h"
#include "browser/broker/tabs.h"
#include "browser/model/push.h"

namespace corvane::browser {

void set_browser_visible(const fw::App& app, BrowserShared& shared, bool visible) {
    {
        // The inner scope drops the broker lock before the listeners run, so a listener may read
        // the broker on this thread.
        auto broker = lock_broker_state(*shared.model);
        set_broker_visibility(*broker, visible, shared.model->clock.now());
    }
    notify_browser_state_listeners(*shared.model);
    schedule_browser_state_push(app);
}

void apply_docked_visibility(const fw::App& app, BrowserShared& shared, bool visible) {
    // The report is stored before the placement is checked, so it is kept even when the browser is
    // not docked. Of two equal reports arriving together, only one gets past the exchange.
    if (shared.pane_visible.exchange(visible) == visible) return;
    if (!is_browser_docked(*shared.model)) return;
    if (visible) {
        // The exchange clears the flag as it reads it, so one showing of the window is hidden
        // once.
        if (shared.window_over_docked.exchange(false)) {
            if (auto window = app.window("browser")) (void)window->hide();
        }
        (void)ensure_browser_tab(*shared.model);
    } else if (shared.window_over_docked.load()) {
        // The separate window shows the browser: the broker stays visible.
        return;
    }
    auto broker = lock_broker_state(*shared.model);
    set_broker_visibility(*broker, visible, shared.model->clock.now());
}

Status ensure_browser_tab(BrowserModel& model) {
    auto broker = lock_broker_state(model);
    // The check and the opening share one hold of the lock, so two callers cannot both find the
    // list empty and open a tab each.
    if (!broker->tabs.empty()) return {};
    if (broker->profiles.empty()) return fail(std::string(kNoProfile));
    // A copy, because open_tab is handed the broker that owns the original.
    const std::string profile = broker->profiles.front().id;
    auto opened = open_tab(*broker, profile, std::nullopt, model.clock.now());
    if (!opened) return fail(std::move(opened.error().message));
    (void)select_tab(*broker, *opened, model.clock.now());
    return {};
}

void take_over_tab(BrowserModel& model, std::string_view tab_id) {
    auto broker = lock_broker_state(model);
    const std::uint64_t now = model.clock.now();
    for (const Lease& lease : broker->leases) {
        if (!lease.tabs.contains(tab_id)) continue;
        // The id is copied and the loop left at once: end_lease works on the broker whose lease
        // list this reference and the iteration point into.
        const std::string id = lease.id;
        (void)end_lease(*broker, id, LeaseEndReason::navigatedByPerson, now);
        return;
    }
}

Result<std::string> active_tab_id(BrowserShared& shared) {
    auto broker = lock_broker_state(*shared.model);
    // The id is returned as a copy, so it stays valid after the lock is released, though the
    // active tab may have changed by then.
    if (!broker->active_tab) return fail(std::string(kNoTabOpen));
    return *broker->active_tab;
}

std::optional<url::Url> parse_url_text(std::string text) { return url::parse(text); }

std::optional<std::string> url_host_text(url::Url address) {
    // A file: address's empty host is no host.
    if (!address.host || address.host->empty()) return std::nullopt;
    return std::move(*address.host);
}

std::optional<std::string> download_file_path(const DownloadRecord& record) {
    return record.path;
}

}  // namespace corvane::browser
