#pragma once
// The body of the IPC command `browser_chrome`: one control of the built-in
// browser, picked by the exact name in the request's `op`, run against the
// shared browser object, answered with one JSON value or one sentence.
#include <memory>
#include <string>
#include <string_view>

#include "browser/controls/control_call.h"
#include "browser/model/shared.h"
#include "common/json.h"
#include "common/result.h"
#include "framework/app.h"

namespace corvane::browser {

// "The browser has no control named <op>." for a name that is no control's,
// matched byte for byte. `caller_is_main` is true for window `main`, false
// for window `browser`. The caller has checked the page and `op`, and
// notifies and pushes after the call, whatever it answered.
Result<Json> browser_chrome(const fw::App& app, const std::shared_ptr<BrowserShared>& shared,
                            bool caller_is_main, std::string_view op, const Json& request,
                            const ShellHooks& hooks);

}  // namespace corvane::browser
