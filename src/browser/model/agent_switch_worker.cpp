/*
 * Runs an agent switch in the background and records its progress in the shared `agent_switch`
 * slot. agent_control claims the slot as "saving" and starts the worker, which performs the
 * switch, refreshes the broker's flag and replaces the slot with the outcome. The "saving" value
 * also serves as the guard against a second switch.
 */
#include "browser/model/agent_switch_worker.h"

#include <system_error>
#include <thread>
#include <utility>

#include "browser/model/agent_control.h"

namespace corvane::browser {

namespace {

// Replaces the slot's value; a broken mark on its lock is ignored.
void publish_agent_switch(BrowserShared& shared, Json value) {
    auto slot = shared.agent_switch.lock();
    *slot = std::move(value);
}

}  // namespace

Json agent_switch_saving(bool enabled) { return Json{{"enabled", enabled}, {"state", "saving"}}; }

Json agent_switch_failed(std::string_view message) {
    return Json{{"message", message}, {"state", "failed"}};
}

Json agent_switch_outcome(const Result<bool>& reported, bool wanted, bool flag_read_back) {
    if (!reported) return agent_switch_failed(reported.error());
    // Both values must match: if the viewer reports true but the flag read back is false, the
    // switch counts as failed.
    if (*reported == wanted && flag_read_back == wanted) return Json();
    return agent_switch_failed(kSwitchReadAnother);
}

void run_agent_switch_thread(AgentSwitchJob job) {
    const auto reported =
        set_agent_browser_tool_group(job.viewer, job.enabled, job.app, job.options);

    BrowserModel& model = *job.shared->model;
    // Runs even when the switch failed, so the broker follows what the configuration file holds
    // now.
    auto change = refresh_agent_control(model);
    if (change.ended) {
        // The interrupted tabs go to the main thread, which only lets them go.
        auto tabs = std::make_shared<std::vector<std::string>>(std::move(change.ended->tabs));
        (void)job.app.run_on_main_thread([tabs = std::move(tabs)]() mutable { tabs.reset(); });
    }
    change.ended.reset();

    // The broker lock lives only for this statement, so it is free again before the slot is locked
    // and the listeners run.
    const bool flag = lock_broker_state(model)->agent_control;
    // Published before the notification and the push, so that whoever they wake finds the outcome
    // in the slot.
    publish_agent_switch(*job.shared, agent_switch_outcome(reported, job.enabled, flag));
    notify_browser_state_listeners(model);
    if (job.schedule_push) job.schedule_push(job.app);
}

Result<Json> agent_control(const fw::App& app, const std::shared_ptr<BrowserShared>& shared,
                           const Json& request, const std::optional<url::Url>& viewer,
                           ScheduleBrowserPush schedule_push, const AgentSwitchOptions& options,
                           const platform::StartThread& start_thread) {
    const auto enabled = json::bool_member(request, "enabled");
    if (!enabled) return fail(std::string(kControlsSentNoChoice));
    if (!viewer) return fail(std::string(kSwitchNotReady));
    {
        // Test and claim happen under one lock, so of two simultaneous calls only one starts a
        // worker. The block releases it before the start, because the failure path below locks the
        // slot again.
        auto slot = shared->agent_switch.lock();
        if (json::string_member(*slot, "state") == "saving") {
            return fail(std::string(kSwitchStillSaving));
        }
        *slot = agent_switch_saving(*enabled);
    }

    AgentSwitchJob job{.shared = shared,
                       .app = app,
                       .viewer = *viewer,
                       .enabled = *enabled,
                       .schedule_push = std::move(schedule_push),
                       .options = options};
    // Mutable because the job is moved out when the work runs, which makes it good for one call
    // only.
    auto work = [job = std::move(job)]() mutable { run_agent_switch_thread(std::move(job)); };
    const bool started = start_thread ? start_thread(std::move(work))
                                      : platform::start_detached_thread(std::move(work));
    // The slot must not say "saving" with no worker to end it.
    if (!started) {
        publish_agent_switch(*shared, agent_switch_failed(kSwitchNoThread));
        return fail(std::string(kSwitchNoThread));
    }
    return Json();
}

}  // namespace corvane::browser
