/*
 * Carries out the person's decisions about agents: each control reads its argument, changes the
 * broker under its lock and then saves the settings. Errors return from inside the locked block,
 * so a failed call does not reach the save.
 */
#include "browser/controls/agent_controls.h"

#include <string>
#include <utility>

#include "browser/broker/leases.h"
#include "browser/broker/targets.h"
#include "browser/model/agent_control.h"

namespace corvane::browser {

Result<Json> decide_control(const ControlCall& call) {
    const Json& request = call.request;
    BrowserModel& model = *call.shared->model;
    // The decision sees the switch as it is now, even when an argument fails.
    (void)refresh_agent_control(model);
    const auto id = get_control_string_arg(request, "request");
    if (!id) return fail(id.error());
    // Compares an optional with true, so a missing or non-boolean "allow" counts as a denial.
    const bool allow = json::bool_member(request, "allow") == true;
    {
        // The inner braces end the lock's lifetime before the save; widening them would hold it
        // during save_browser_settings.
        auto broker = lock_broker_state(model);
        if (auto decided = decide_control_request(*broker, *id, allow, model.clock.now());
            !decided) {
            return fail(std::move(decided.error().message));
        }
    }
    save_browser_settings(model);
    return Json();
}

Result<Json> approve_origin_control(const ControlCall& call) {
    const Json& request = call.request;
    BrowserModel& model = *call.shared->model;
    std::string origin;
    {
        auto broker = lock_broker_state(model);
        const auto text = get_control_string_arg(request, "origin");
        if (!text) return fail(text.error());
        auto approved = approve_origin(*broker, *text);
        if (!approved) return fail(std::move(approved.error().message));
        // Moved to the outer variable because the answer is built after the lock is gone.
        origin = std::move(*approved);
    }
    save_browser_settings(model);
    return Json{{"origin", std::move(origin)}};
}

Result<Json> remove_origin_control(const ControlCall& call) {
    const Json& request = call.request;
    BrowserModel& model = *call.shared->model;
    {
        auto broker = lock_broker_state(model);
        const auto text = get_control_string_arg(request, "origin");
        if (!text) return fail(text.error());
        // The text is not parsed or normalised, so callers should pass the origin as approveOrigin
        // returned it.
        const auto found = broker->approved_origins.find(*text);
        if (found != broker->approved_origins.end()) {
            broker->approved_origins.erase(found);
            ++broker->origins_revision;
        }
    }
    save_browser_settings(model);
    return Json();
}

}  // namespace corvane::browser
