#pragma once
// One call of a browser control, as the dispatcher hands it to the control's
// body, and what the shell lends the controls.
#include <functional>
#include <memory>
#include <string_view>

#include "browser/model/shared.h"
#include "common/json.h"
#include "common/result.h"
#include "framework/app.h"

namespace corvane::browser {

// The shell's operations that the controls use; the browser layer cannot
// reach the shell, so the shell hands them in with each call.
struct ShellHooks {
    // Opens a route of the viewer ("/" and the rest) in window `main` and
    // brings it forward; the error is the refusal text.
    std::function<Status(const fw::App&, std::string_view route)> open_viewer_route;
};

struct ControlCall {
    const fw::App& app;
    const std::shared_ptr<BrowserShared>& shared;
    bool caller_is_main;  // window `main`, else window `browser`
    const Json& request;  // the whole request: `op` and the control's arguments
    const ShellHooks& hooks;
};

}  // namespace corvane::browser
