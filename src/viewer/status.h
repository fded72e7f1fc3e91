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
void push_viewer_status(const fw::App& app, std::string_view message, bool error);

// Shows window `main`, restores it and gives it the focus.
void focus_main_window(const fw::App& app);

}  // namespace corvane::viewer
