#pragma once
// The separate browser window, labelled `browser`: the viewer's browser page
// and nothing else. It is made once, by the first `popOut` or `showWindow`
// that finds the viewer ready, and then lives as long as the application:
// the person's close only hides it.
#include <memory>
#include <string>
#include <string_view>

#include "browser/model/shared.h"
#include "common/result.h"
#include "framework/app.h"
#include "framework/config.h"
#include "framework/events.h"
#include "url/url.h"

namespace corvane::browser {

inline constexpr std::string_view kBrowserWindowLabel = "browser";
inline constexpr std::string_view kBrowserWindowTitle = "Corvane Browser";
inline constexpr std::string_view kViewerNotReady = "Corvane is not ready yet.";

// The window's first address: the viewer's scheme, host and port, path "/",
// the query `token` (the first `token` pair of the viewer address, when it
// has one) then `view=browser`, and the viewer address's fragment, if any.
url::Url browser_window_address(const url::Url& viewer);

// The window as it is made: label, title, sizes, address, and the user agent
// of window `main`'s configuration entry when it has one.
fw::WindowConfig browser_window_config(const fw::App& app, const url::Url& viewer);

// `text` with every mention of `address` written without its query, so that
// an error that names the window's address never carries the viewer token.
std::string without_address_query(std::string text, const url::Url& address);

// Shows, unminimises and focuses window `browser`, or makes it when there is
// none; then makes sure a tab is open and marks the browser visible. The
// error is the sentence for the person ("Corvane is not ready yet.", the
// framework's refusal, or why no tab could be opened).
Status open_browser_window(const fw::App& app, BrowserShared& shared);

// The close request of window `browser`: prevented, the window hidden, and
// the broker made invisible unless the docked pane decides visibility.
// Other events are ignored.
void handle_browser_window_close(const fw::App& app, fw::WindowEvent& event);

}  // namespace corvane::browser
