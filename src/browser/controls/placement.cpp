/*
 * Moves the browser's controls between window `main` and window `browser` and tracks whether the
 * docked pane can be seen. Two facts drive it: the docked choice in the model, and
 * `window_over_docked`, which marks window `browser` as shown while the choice stays docked.
 * Popping out and docking change the choice and clear the mark; showing the window keeps the
 * choice and may set the mark.
 */
#include "browser/controls/placement.h"

#include <cmath>

#include "browser/broker/tabs.h"
#include "browser/model/operations.h"
#include "browser/model/push.h"
#include "browser/window/browser_window.h"

namespace corvane::browser {

namespace {

Json placement(bool docked) { return Json{{"placement", docked ? "docked" : "window"}}; }

// Text such as "640" does not count as a number. A width of 640 with a height of 0 fails on the
// height, so layout_control treats that pane as not visible.
bool pane_dimension(const Json& request, const char* key) {
    if (!request.is_object()) return false;
    const auto found = request.find(key);
    if (found == request.end() || !found->is_number()) return false;
    const double value = found->get<double>();
    return std::isfinite(value) && value >= 1.0;
}

}  // namespace

Result<Json> pop_out_control(const ControlCall& call) {
    const fw::App& app = call.app;
    BrowserShared& shared = *call.shared;
    // The mark has a meaning just while docked, so it is cleared along with the choice, before the
    // window opens.
    shared.window_over_docked = false;
    set_browser_docked(*shared.model, false);
    if (auto opened = open_browser_window(app, shared); !opened) return fail(opened.error());
    return placement(false);
}

Result<Json> show_window_control(const ControlCall& call) {
    const fw::App& app = call.app;
    BrowserShared& shared = *call.shared;
    if (is_browser_docked(*shared.model)) shared.window_over_docked = true;
    if (auto opened = open_browser_window(app, shared); !opened) return fail(opened.error());
    // Answers the stored choice and not what was opened: a docked browser still says "docked"
    // here.
    return placement(is_browser_docked(*shared.model));
}

Result<Json> dock_control(const ControlCall& call) {
    const fw::App& app = call.app;
    BrowserShared& shared = *call.shared;
    set_browser_docked(*shared.model, true);
    shared.window_over_docked = false;
    const auto main = app.window("main");
    // The docked choice above is already made and stands when this refuses.
    if (!main) return fail(std::string(kMainWindowNotOpen));
    // The window is hidden, not closed, and a missing one is no error.
    if (const auto window = app.window(kBrowserWindowLabel)) (void)window->hide();
    if (auto tab = ensure_browser_tab(*shared.model); !tab) return fail(tab.error());
    {
        auto broker = lock_broker_state(*shared.model);
        // Uses the pane's last known visibility, since docking itself brings no size report.
        set_broker_visibility(*broker, shared.pane_visible.load(), shared.model->clock.now());
    }
    (void)main->show();
    (void)main->unminimize();
    (void)main->focus();
    (void)app.emit_to("main", kBrowserRevealEvent, Json::object());
    // Listeners are told after the broker's lock is released at the end of the block above.
    notify_browser_state_listeners(*shared.model);
    schedule_browser_state_push(app);
    return placement(true);
}

Result<Json> layout_control(const ControlCall& call) {
    const bool visible =
        pane_dimension(call.request, "width") && pane_dimension(call.request, "height");
    if (call.caller_is_main) apply_docked_visibility(call.app, *call.shared, visible);
    return Json(nullptr);
}

}  // namespace corvane::browser
