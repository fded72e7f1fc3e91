#pragma once
// The state record of the browser's own controls (`BrowserChromeState`): a
// fresh JSON object built from BrowserShared, its model and its broker.
#include <string_view>

#include "browser/model/shared.h"
#include "common/json.h"

namespace corvane::browser {

inline constexpr std::string_view kBrowserUnavailableMessage =
    "The built-in browser is available in Corvane for macOS.";

// Never fails. Call with none of the model's locks held: it takes the broker
// lock once for the broker's members, then one lock at a time for copies.
Json build_browser_chrome_state(BrowserShared& shared);

}  // namespace corvane::browser
