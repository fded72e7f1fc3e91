#pragma once
// The agent switch on its own thread: the `agentControl` control starts it,
// the worker switches the viewer's browser tool group, reads the result back
// into the broker's agent-control flag and publishes the outcome in the
// `agent_switch` slot of BrowserShared, which the state record shows as
// `agentSwitch`.
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "browser/model/agent_switch.h"
#include "browser/model/shared.h"
#include "common/json.h"
#include "common/result.h"
#include "framework/app.h"
#include "platform/threads.h"
#include "url/url.h"

namespace corvane::browser {

inline constexpr std::string_view kSwitchReadAnother =
    "Corvane saved the setting, but the browser read another value. Try again.";
inline constexpr std::string_view kSwitchNoThread =
    "The browser could not start a background task.";
inline constexpr std::string_view kSwitchStillSaving = "The setting is still saving.";
inline constexpr std::string_view kControlsSentNoChoice = "The browser's controls sent no choice.";

// Asks for a push of the browser state record (schedule_browser_state_push).
using ScheduleBrowserPush = std::function<void(const fw::App&)>;

// What the control hands to the worker thread.
struct AgentSwitchJob {
    // Declared first, so released last: once the job lets it go, the worker is done.
    std::shared_ptr<BrowserShared> shared;
    fw::App app;
    url::Url viewer;  // the copy of the viewer address, with its `token` pair
    bool enabled = false;
    ScheduleBrowserPush schedule_push;
    AgentSwitchOptions options;
};

// The slot's values.
Json agent_switch_saving(bool enabled);         // {"enabled":..,"state":"saving"}
Json agent_switch_failed(std::string_view message);  // {"message":..,"state":"failed"}
// The slot after a switch: null when the viewer reported the wanted value and
// the flag read back from its configuration file agrees, else a failure.
Json agent_switch_outcome(const Result<bool>& reported, bool wanted, bool flag_read_back);

// The whole body of the worker thread: switch, refresh the flag, publish,
// notify the listeners and ask for a push.
void run_agent_switch_thread(AgentSwitchJob job);

// The `agentControl` control of browser_chrome. `request` is the control's
// object (argument `enabled`); `viewer` is the copy of ViewerState's viewer
// address (none while the viewer has none or its lock is broken). Answers
// null once the worker is started, or one of its refusals:
// kControlsSentNoChoice, kSwitchNotReady, kSwitchStillSaving, and
// kSwitchNoThread when no thread could be started (the slot then shows that
// failure, never "saving"). `start_thread` empty: a detached std::thread.
Result<Json> agent_control(const fw::App& app, const std::shared_ptr<BrowserShared>& shared,
                           const Json& request, const std::optional<url::Url>& viewer,
                           ScheduleBrowserPush schedule_push,
                           const AgentSwitchOptions& options = {},
                           const platform::StartThread& start_thread = {});

}  // namespace corvane::browser
