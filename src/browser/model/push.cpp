#include "browser/model/push.h"

#include <utility>

#include "app/viewer_address.h"
#include "browser/model/state_record.h"
#include "url/origin.h"

namespace corvane::browser {

namespace {

// Window `main` receives the record only while the page it has committed is
// at the viewer's origin: another page loaded there must not learn the tabs,
// the approved origins or the sign-in records.
bool main_shows_viewer(const fw::App& app) {
    const auto viewer = app::clone_viewer_state(app);
    if (!viewer) return false;
    const auto main = app.webview("main");
    if (!main) return false;
    const auto page = main->url();
    return page && url::same_origin(*page, *viewer);
}

}  // namespace

void schedule_browser_state_push(const fw::App& app) {
    const auto shared = app.state<BrowserShared>();
    if (!shared) return;
    if (shared->push_pending.exchange(true)) return;
    // A refused post leaves the flag set: the loop has ended and no later
    // call posts again.
    (void)app.run_on_main_thread([weak = app.weak()] {
        if (auto held = weak.lock()) push_browser_state_to_windows(*held);
    });
}

void publish_browser_slot(const fw::App& app, BrowserShared& shared, Json value) {
    {
        auto slot = shared.cookie_load.lock();
        *slot = std::move(value);
    }
    schedule_browser_state_push(app);
}

void push_browser_state_to_windows(const fw::App& app) {
    const auto shared = app.state<BrowserShared>();
    if (!shared) return;
    // Cleared before the model is read: a change scheduled from here on
    // posts another task.
    shared->push_pending.exchange(false);
    // Serialised once: every window it goes to gets the same text.
    const auto record =
        std::make_shared<const std::string>(json::dump(build_browser_chrome_state(*shared)));
    if (app.window("browser")) (void)app.emit_text_to("browser", kBrowserStateEvent, record);
    if (main_shows_viewer(app)) (void)app.emit_text_to("main", kBrowserStateEvent, record);
}

BrowserStateListener browser_state_listener(fw::WeakApp app) {
    return [app = std::move(app)] {
        if (auto strong = app.lock()) schedule_browser_state_push(*strong);
    };
}

}  // namespace corvane::browser
