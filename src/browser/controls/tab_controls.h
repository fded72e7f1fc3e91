#pragma once
// The person's tab and navigation controls of the built-in browser, and the
// two ways the person halts agents (stop and take over). On this platform no
// page loads: they work on the broker's tabs and leases only, and none of
// them saves the settings.
#include "browser/controls/control_call.h"
#include "common/json.h"
#include "common/result.h"

namespace corvane::browser {

// `back`, `forward`, `reload` and `stopLoading`: the person takes the active
// tab over from the lease holding it. "No tab is open." without one.
Result<Json> take_over_active_tab(const ControlCall& call);

// `navigate` {input}: the input becomes an address or a search, the person
// takes the active tab over, then the target is checked and recorded on the
// tab. {"loaded": false} for a refused target, which is no error.
Result<Json> navigate_control(const ControlCall& call);

// `newTab` {profile?}: opens a tab (in the named profile, else the active
// tab's, else the first) and selects it; {"tab": id}.
Result<Json> new_tab_control(const ControlCall& call);

// `closeTab` {tab}.
Result<Json> close_tab_control(const ControlCall& call);

// `selectTab` {tab}.
Result<Json> select_tab_control(const ControlCall& call);

// `stop` and `takeOver` {lease?, all?}: with `all` every lease ends (a stop
// also denies every pending request); otherwise the named lease ends, or
// without a usable one a stop acts for every agent and a take-over picks the
// lease on the active tab, or the only lease. Always null.
Result<Json> stop_control(const ControlCall& call);
Result<Json> take_over_control(const ControlCall& call);

}  // namespace corvane::browser
