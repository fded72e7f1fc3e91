#pragma once
// The person's answers to coding agents: deciding a waiting control request
// and editing the approved origins. Each saves the settings after releasing
// the broker lock.
#include "browser/controls/control_call.h"
#include "common/json.h"
#include "common/result.h"

namespace corvane::browser {

// `decide` {request, allow?}: rereads the agent-control flag first, then
// answers the request (`allow` counts only as a JSON true). Saves on success.
Result<Json> decide_control(const ControlCall& call);

// `approveOrigin` {origin}: {"origin": the approved origin}; saves.
Result<Json> approve_origin_control(const ControlCall& call);

// `removeOrigin` {origin}: removes exactly that text, byte for byte; saves
// whether or not anything was removed.
Result<Json> remove_origin_control(const ControlCall& call);

}  // namespace corvane::browser
