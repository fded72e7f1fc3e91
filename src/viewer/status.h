#pragma once
// Start-up status for the person: a diagnostic line, and the splash page's
// status function in window `main`.
#include <string>
#include <string_view>

#include "framework/app.h"

namespace corvane::viewer {

// {"error":<bool>,"message":"<text>"} written compactly; only the quotation
// mark, the backslash and the C0 controls are escaped.
std::string status_object(std::string_view message, bool error);

// Writes "[corvane-desktop] <message>" to standard error and, when window
// `main` exists, hands the status to its page's window.__corvaneStatus.
// The status is also kept for a splash page that has not defined the
// function yet (see show_kept_status).
void push_viewer_status(const fw::App& app, std::string_view message, bool error);

// Hands one status to the page in `main` now (main thread), without writing
// it to standard error or keeping it: for a status that a splash page loaded
// later must not show.
void show_status(const fw::WebView& main, std::string_view message, bool error);

// Hands the kept statuses to window `main`'s page, once its splash page has
// finished loading (main thread): the latest error, if any, then the latest
// status after it, so that the page ends as it would have with every push,
// showing the latest text and still in its error state after an error.
void show_kept_status(const fw::WebView& main);

// Shows window `main`, restores it and gives it the focus.
void focus_main_window(const fw::App& app);

}  // namespace corvane::viewer
