#include "browser/controls/dispatcher.h"

#include <algorithm>
#include <array>
#include <utility>

#include "app/viewer_address.h"
#include "browser/controls/placement.h"
#include "browser/model/agent_control.h"
#include "browser/model/agent_switch_worker.h"
#include "browser/model/push.h"
#include "browser/model/state_record.h"

namespace corvane::browser {

namespace {

struct ControlCall {
    const fw::App& app;
    const std::shared_ptr<BrowserShared>& shared;
    bool caller_is_main;
    const Json& request;
};

using Control = Result<Json> (*)(const ControlCall&);

Result<Json> not_built(const ControlCall&) { return fail(std::string(kControlNotBuilt)); }

// Rereads the agent-control flag (its outcome is not the reply), then answers
// the whole record.
Result<Json> state_control(const ControlCall& call) {
    (void)refresh_agent_control(*call.shared->model);
    return build_browser_chrome_state(*call.shared);
}

// Starts the switch of the viewer's browser tool group on a worker thread.
Result<Json> agent_control_control(const ControlCall& call) {
    return agent_control(call.app, call.shared, call.request, app::clone_viewer_state(call.app),
                         schedule_browser_state_push);
}

struct ControlEntry {
    std::string_view name;
    Control control;
};

// Every control, by the name the pages send in `op`.
constexpr std::array<ControlEntry, 38> kControls{{
    {"state", state_control},
    {"layout",
     [](const ControlCall& c) {
         return layout_control(c.app, *c.shared, c.caller_is_main, c.request);
     }},
    {"dock", [](const ControlCall& c) { return dock_control(c.app, *c.shared); }},
    {"popOut", [](const ControlCall& c) { return pop_out_control(c.app, *c.shared); }},
    {"showWindow", [](const ControlCall& c) { return show_window_control(c.app, *c.shared); }},
    {"back", not_built},
    {"forward", not_built},
    {"reload", not_built},
    {"stopLoading", not_built},
    {"navigate", not_built},
    {"newTab", not_built},
    {"closeTab", not_built},
    {"selectTab", not_built},
    {"stop", not_built},
    {"takeOver", not_built},
    {"decide", not_built},
    {"agentControl", agent_control_control},
    {"approveOrigin", not_built},
    {"removeOrigin", not_built},
    {"searchEngine", not_built},
    {"adBlocking", not_built},
    {"allowAds", not_built},
    {"cancelDownload", not_built},
    {"revealDownload", not_built},
    {"openConversation", not_built},
    {"importOpen", not_built},
    {"importStart", not_built},
    {"importReview", not_built},
    {"importConfirm", not_built},
    {"importCancel", not_built},
    {"signInOffer", not_built},
    {"loadSignIns", not_built},
    {"signInSites", not_built},
    {"clearSignIns", not_built},
    {"createProfile", not_built},
    {"renameProfile", not_built},
    {"deleteProfile", not_built},
    {"clearProfile", not_built},
}};

}  // namespace

Result<Json> browser_chrome(const fw::App& app, const std::shared_ptr<BrowserShared>& shared,
                            bool caller_is_main, std::string_view op, const Json& request) {
    const auto found = std::ranges::find(kControls, op, &ControlEntry::name);
    if (found == kControls.end()) {
        return fail("The browser has no control named " + std::string(op) + ".");
    }
    return found->control(ControlCall{app, shared, caller_is_main, request});
}

}  // namespace corvane::browser
