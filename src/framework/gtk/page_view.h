#pragma once
// The page side of a window: navigation and new-window requests, page
// loads and the page object's calls, reported to the core; scripts run in
// the page.
#include <string>

#include "common/result.h"
#include "framework/gtk/native_window.h"
#include "url/url.h"

namespace corvane::fw::gtk {

// Connects the web view's signals, the page extension's messages among them.
void connect_page(NativeWindow& window);

// Turns the engine's Navigation API on in `settings`; false when this
// engine has none.
bool enable_navigation_api(WebKitSettings* settings);

// Lets the top frame of the web view made with `content` and `settings`
// announce its own navigations to the window, marked with `key` (the engine's
// Navigation API is turned on for it when the engine has one).
void watch_top_level_navigations(WebKitUserContentManager* content, WebKitSettings* settings,
                                 const std::string& key);

// Loads `target` in the window: the program's own navigation, which no
// page asked for.
void load_page(NativeWindow& window, const url::Url& target);

// Runs `script` in the window's page; `done`, when given, hears whether it
// ran. A page whose process has ended keeps the script until a page of the
// window commits again, and runs it there.
void run_page_script(NativeWindow& window, const std::string& script, ScriptDone done = {});

// A page that has ended and waits for its turn to be loaded again is loaded
// again at once.
void bring_back_page(NativeWindow& window);

// Opens the print dialog for the page.
void print_page(NativeWindow& window);

}  // namespace corvane::fw::gtk
