#pragma once
// The four placement controls of `browser_chrome`: where the browser's own
// controls are shown, docked in window `main` or in window `browser`.
#include <string_view>

#include "browser/controls/control_call.h"
#include "common/json.h"
#include "common/result.h"

namespace corvane::browser {

inline constexpr std::string_view kMainWindowNotOpen = "Corvane's window is not open.";
inline constexpr std::string_view kBrowserRevealEvent = "corvane-browser-reveal";

// Chooses the window placement and opens or brings back window `browser`:
// {"placement":"window"}.
Result<Json> pop_out_control(const ControlCall& call);
// Opens or brings back window `browser`, the placement kept: {"placement":...}.
Result<Json> show_window_control(const ControlCall& call);
// Chooses the docked placement, hides window `browser` and reveals the pane
// in window `main`: {"placement":"docked"}.
Result<Json> dock_control(const ControlCall& call);
// The docked pane's size report: on screen when `width` and `height` are both
// finite numbers of at least 1. Acted on only when window `main` calls. Null.
Result<Json> layout_control(const ControlCall& call);

}  // namespace corvane::browser
