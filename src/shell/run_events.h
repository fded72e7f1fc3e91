#pragma once
// How the event loop's run events and page loads reach the shell.
#include "framework/app.h"
#include "framework/events.h"
#include "framework/window.h"

namespace corvane::shell {

// Stops the viewer child when the loop ends; turns a close request of window
// `main`, and an exit request without a code, into the quit flow.
void handle_run_event(fw::App& app, fw::RunEvent& event);

// Notes that window `main` finished loading the splash page and moves it to
// the viewer when the viewer's address is already known.
void handle_page_load(fw::WebView& webview, const fw::PageLoadPayload& payload);

}  // namespace corvane::shell
