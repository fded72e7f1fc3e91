#pragma once
// The coalesced push of the browser's state record to the browser's own
// controls. Any change of the model or of a JSON slot schedules a push; one
// task on the main thread builds the record then current and emits it as
// `corvane-browser-state` to window `browser` (when it exists) and to window
// `main` (while main shows a page of the viewer's own origin).
#include <string_view>

#include "browser/model/shared.h"
#include "common/json.h"
#include "framework/app.h"

namespace corvane::browser {

inline constexpr std::string_view kBrowserStateEvent = "corvane-browser-state";

// Posts one push task unless one is posted and has not started yet. Any
// thread; never waits for the main thread. Does nothing while no
// BrowserShared is managed (nothing is remembered for later).
void schedule_browser_state_push(const fw::App& app);

// Replaces the `cookie_load` slot's value, then schedules a push.
void publish_browser_slot(const fw::App& app, BrowserShared& shared, Json value);

// The posted task (main thread): clears `push_pending`, builds the record
// once and emits it.
void push_browser_state_to_windows(const fw::App& app);

// The model's listener: schedules a push while the application lives.
BrowserStateListener browser_state_listener(fw::WeakApp app);

}  // namespace corvane::browser
