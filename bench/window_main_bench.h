#pragma once
// What the benches that time window main against a bare web view share: the
// program's configuration with window main on the GTK backend, a script run
// in a page, and window main's web view.
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

#include "framework/builder.h"

namespace corvane::bench {

using PageDone = std::function<void(std::optional<double>)>;

// Runs `body` as an async function in the page; `done` gets its number.
void run_in_page(WebKitWebView* view, const std::string& body, PageDone done);

// The web view of the window titled "Corvane".
WebKitWebView* main_view();

// Builds the program's configuration on the GTK backend with window main
// (`window`, when given, adds to its builder; `app`, to the application's),
// calls `loaded` with the application once window main's first page has
// loaded, and runs the loop until it ends. 1, with a line on standard
// error, when the backend or the application cannot be made.
int run_window_main(const std::function<void(fw::Builder&)>& app,
                    const std::function<void(fw::WindowBuilder&)>& window,
                    const std::function<void(fw::App&)>& loaded);

}  // namespace corvane::bench
