#pragma once
// Menubar routing: opening one of the viewer's own pages in window `main`,
// for the `menubar` window's page, the deep-link opener (a place) and the
// built-in browser's controls. Nothing is ever handed to the default browser.
#include <string>
#include <string_view>

#include "common/result.h"
#include "framework/app.h"

namespace corvane::shell {

inline constexpr std::string_view kOnlyOwnPages =
    "Only Corvane's own pages open from the menu bar.";
inline constexpr std::string_view kMainWindowUnavailable = "The Corvane window is unavailable.";

// Dispatches the DOM event "corvane-menubar-hide" on the page's window.
inline constexpr std::string_view kMenubarHideScript =
    "window.dispatchEvent(new Event(\"corvane-menubar-hide\"))";

// `text` as a JavaScript string literal (JSON form, double-quoted) in plain
// ASCII: quotation mark, backslash, controls, "<", ">", "&" and every
// non-ASCII character are written as escapes. Fails for text that is not UTF-8.
Result<std::string> script_string_literal(std::string_view text);

// The route script for `path`: routes the viewer page in place through its
// popstate handling when it defines applyRouteFromUrl, else assigns the path
// to location.href. The path enters the script only as a string literal.
Result<std::string> route_script(std::string_view path);

// Opens `path` (beginning with one "/", no backslash) of the viewer in window
// `main`: hides the `menubar` window, then routes the viewer's root page in
// place when both it and the target are the root path, and otherwise
// navigates window `main` to the path resolved against the viewer address;
// brings window `main` forward on success. The error is the refusal text.
Status menubar_open(const fw::App& app, std::string_view path);

// Hides the window and tells its page; failures are dropped.
void hide_menubar_window(const fw::Window& window);

// Hides the `menubar` window when there is one.
void menubar_hide(const fw::App& app);

}  // namespace corvane::shell
