/*
 * Maps the `op` of a `browser_chrome` request to the function that carries it out, through one
 * constant table searched by exact name. The table holds functions of a single signature, taking a
 * ControlCall, so controls with other parameter lists get a small adapter here that unpacks the
 * app, the shared object and the request. browser_chrome builds the ControlCall, runs the match
 * and passes its reply back unchanged. Nothing is stored between calls: what the controls change
 * lives in the BrowserShared and its model. A new control needs a function of that signature, a
 * table entry and a higher array count.
 */
#include "browser/controls/dispatcher.h"

#include <algorithm>
#include <array>
#include <utility>

#include "app/viewer_address.h"
#include "browser/controls/agent_controls.h"
#include "browser/controls/import_controls.h"
#include "browser/controls/placement.h"
#include "browser/controls/profile_controls.h"
#include "browser/controls/settings_controls.h"
#include "browser/controls/sign_in_controls.h"
#include "browser/controls/tab_controls.h"
#include "browser/model/agent_control.h"
#include "browser/model/agent_switch_worker.h"
#include "browser/model/push.h"
#include "browser/model/state_record.h"

namespace corvane::browser {

namespace {

using Control = Result<Json> (*)(const ControlCall&);

// Rereads the agent-control flag (its outcome is not the reply), then answers
// the whole record.
Result<Json> state_control(const ControlCall& call) {
    (void)refresh_agent_control(*call.shared->model);
    return build_browser_chrome_state(*call.shared);
}

// Starts the switch of the viewer's browser tool group on a worker thread.
Result<Json> agent_control_control(const ControlCall& call) {
    // The push is handed over as a function, next to the cloned viewer state, so agent_control
    // gets both as arguments and does not have to look them up.
    return agent_control(call.app, call.shared, call.request, app::clone_viewer_state(call.app),
                         schedule_browser_state_push);
}

// The callee's last parameter, the SignInWork, is left to its default here. A function pointer
// carries no default arguments, so the callee could not stand in the table itself.
Result<Json> sign_in_sites_control(const ControlCall& call) {
    return start_sign_in_discovery(call.app, call.shared, call.request);
}
Result<Json> load_sign_ins_control(const ControlCall& call) {
    return load_sign_ins_for_profile(call.app, call.shared, call.request);
}
Result<Json> clear_sign_ins_control(const ControlCall& call) {
    return start_clear_sign_ins(call.app, call.shared, call.request);
}
Result<Json> create_profile_control(const ControlCall& call) {
    return create_profile(*call.shared->model, call.request);
}
Result<Json> rename_profile_control(const ControlCall& call) {
    return rename_profile(*call.shared->model, call.request);
}
// Passes the shared pointer, not the bare model as its neighbours do, because the deletion starts
// a worker whose job keeps its own pointer to the model.
Result<Json> delete_profile_control(const ControlCall& call) {
    return delete_profile(call.shared, call.request);
}
Result<Json> clear_profile_control(const ControlCall& call) {
    return clear_profile(*call.shared->model, call.request);
}
// The five import adapters leave out the ImportControlEnv, so its empty default applies and the
// steps run on detached threads.
Result<Json> import_open(const ControlCall& call) {
    return import_open_control(call.app, call.shared, call.request);
}
Result<Json> import_start(const ControlCall& call) {
    return import_start_control(call.app, call.shared, call.request);
}
Result<Json> import_review(const ControlCall& call) {
    return import_review_control(call.app, call.shared, call.request);
}
Result<Json> import_confirm(const ControlCall& call) {
    return import_confirm_control(call.app, call.shared, call.request);
}
Result<Json> import_cancel(const ControlCall& call) {
    return import_cancel_control(call.app, call.shared, call.request);
}
Result<Json> sign_in_offer(const ControlCall& call) {
    return sign_in_offer_control(call.app, *call.shared, call.request);
}

// A plain view of a literal and a plain function pointer, so that the whole table can be a
// compile-time constant.
struct ControlEntry {
    std::string_view name;
    Control control;
};

// Every control, by the name the pages send in `op`.
constexpr std::array<ControlEntry, 38> kControls{{
    {"state", state_control},
    {"layout", layout_control},
    {"dock", dock_control},
    {"popOut", pop_out_control},
    {"showWindow", show_window_control},
    {"back", take_over_active_tab},
    {"forward", take_over_active_tab},
    {"reload", take_over_active_tab},
    {"stopLoading", take_over_active_tab},
    {"navigate", navigate_control},
    {"newTab", new_tab_control},
    {"closeTab", close_tab_control},
    {"selectTab", select_tab_control},
    {"stop", stop_control},
    {"takeOver", take_over_control},
    {"decide", decide_control},
    {"agentControl", agent_control_control},
    {"approveOrigin", approve_origin_control},
    {"removeOrigin", remove_origin_control},
    {"searchEngine", search_engine_control},
    {"adBlocking", ad_blocking_control},
    {"allowAds", allow_ads_control},
    {"cancelDownload", cancel_download_control},
    {"revealDownload", reveal_download_control},
    {"openConversation", open_conversation_control},
    {"importOpen", import_open},
    {"importStart", import_start},
    {"importReview", import_review},
    {"importConfirm", import_confirm},
    {"importCancel", import_cancel},
    {"signInOffer", sign_in_offer},
    {"loadSignIns", load_sign_ins_control},
    {"signInSites", sign_in_sites_control},
    {"clearSignIns", clear_sign_ins_control},
    {"createProfile", create_profile_control},
    {"renameProfile", rename_profile_control},
    {"deleteProfile", delete_profile_control},
    {"clearProfile", clear_profile_control},
}};

}  // namespace

// Searches the table from the front and runs the first match. Names are case-sensitive: "popOut"
// is found, "popout" is refused. Several names may share one function, as "back" and "reload" do.
Result<Json> browser_chrome(const fw::App& app, const std::shared_ptr<BrowserShared>& shared,
                            bool caller_is_main, std::string_view op, const Json& request,
                            const ShellHooks& hooks) {
    // The array's count must equal the number of entries written. A larger count would leave a
    // last entry with an empty name and a null function, and an empty `op` would match it and call
    // through null.
    const auto found = std::ranges::find(kControls, op, &ControlEntry::name);
    if (found == kControls.end()) {
        return fail("The browser has no control named " + std::string(op) + ".");
    }
    // The ControlCall is a temporary that ends with this statement, so a control that hands work
    // to a thread must give the thread its own copies.
    return found->control(ControlCall{app, shared, caller_is_main, request, hooks});
}

}  // namespace corvane::browser
