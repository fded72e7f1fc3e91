/*
 * Runs the request side of the import dialog: checks the arguments, marks the dialog and hands the
 * slow part to a worker, so that the page gets its null at once. The dialog's state in the shared
 * object is where progress and late failures appear, since the reply has gone out by then. Where a
 * control sets a mark, it does so before the worker starts; otherwise the mark could overwrite
 * what the worker had already published. The sign-in offer at the end uses no worker and just
 * records the user's answer.
 */
#include "browser/controls/import_controls.h"

#include <functional>
#include <utility>

#include "browser/import/dialog_args.h"
#include "browser/import/dialog_state.h"
#include "browser/import/steps.h"
#include "browser/model/push.h"

namespace corvane::browser {

namespace {

// Starts `work`; when no thread can be made, the dialog shows the failure in
// place of the control's own mark.
void start_step(const fw::App& app, BrowserShared& shared, const ImportControlEnv& env,
                std::function<void()> work) {
    // The two branches exclude each other, so `work` is moved from once.
    const bool started = env.start_thread ? env.start_thread(std::move(work))
                                          : platform::start_detached_thread(std::move(work));
    // The control still answers null after this; the failure reaches the user through the dialog's
    // state alone.
    if (!started) publish_import_message(app, shared, kSwitchNoThread);
}

// The control's `profile` when it is a text, of any length.
std::optional<std::string> profile_arg(const Json& request) {
    // A missing or non-text profile is passed on as no value and is not refused here.
    return json::string_member(request, "profile");
}

// `importId` and the selection, read in this order, for the review and the import.
Result<ImportChoiceInput> read_choice(const fw::App& app,
                                      const std::shared_ptr<BrowserShared>& shared,
                                      const Json& request) {
    // With both arguments bad, the reply is the one about `importId`, because the selection has
    // not been looked at yet.
    auto import_id = get_import_dialog_string_arg(request, "importId");
    if (!import_id) return fail(import_id.error());
    auto selection = parse_import_site_selection(request);
    if (!selection) return fail(selection.error());
    // The target stays unset here; both callers fill it from the request's profile.
    return ImportChoiceInput{make_import_job(app, shared), std::move(*import_id), std::nullopt,
                             std::move(*selection)};
}

// Comes first in the five import controls, before any mark. import_start_control dereferences
// `helper_paths` without a further test and relies on this having passed.
Status check_helper_paths(const BrowserShared& shared) {
    if (!shared.helper_paths) return fail(std::string(kNoHelperInstalled));
    return {};
}

}  // namespace

// Takes nothing from the request; the helper paths are its one condition.
Result<Json> import_start_control(const fw::App& app, const std::shared_ptr<BrowserShared>& shared,
                                  const Json& /*request*/, const ImportControlEnv& env) {
    if (auto checked = check_helper_paths(*shared); !checked) return fail(checked.error());
    publish_import_state(app, *shared, Json{{"state", "starting"}});
    // The job counts cancellations after the mark, so that a cancellation
    // the step finds moved came after the mark and left its null.
    ListBrowsersInput input{make_import_job(app, shared), *shared->helper_paths};
    // The lambda is mutable because it moves its input out to the step, so it can be run once.
    start_step(app, *shared, env,
               [input = std::move(input)]() mutable { run_list_browsers_thread(std::move(input)); });
    return Json(nullptr);
}

// Both arguments are read before "opening" is published, so a refused request leaves the dialog as
// it was.
Result<Json> import_open_control(const fw::App& app, const std::shared_ptr<BrowserShared>& shared,
                                 const Json& request, const ImportControlEnv& env) {
    if (auto checked = check_helper_paths(*shared); !checked) return fail(checked.error());
    auto browser_id = get_import_dialog_string_arg(request, "browserId");
    if (!browser_id) return fail(browser_id.error());
    auto profile_key = get_import_dialog_string_arg(request, "profileKey");
    if (!profile_key) return fail(profile_key.error());
    publish_import_state(app, *shared, Json{{"state", "opening"}});
    // The job is made after the mark for the same reason as in import_start_control.
    OpenSourceProfileInput input{make_import_job(app, shared), std::move(*browser_id),
                                 std::move(*profile_key)};
    start_step(app, *shared, env, [input = std::move(input)]() mutable {
        run_open_source_profile_thread(std::move(input));
    });
    return Json(nullptr);
}

// Publishes no mark of its own: the dialog keeps its present state until the step, or a failed
// thread start, changes it.
Result<Json> import_review_control(const fw::App& app, const std::shared_ptr<BrowserShared>& shared,
                                   const Json& request, const ImportControlEnv& env) {
    if (auto checked = check_helper_paths(*shared); !checked) return fail(checked.error());
    auto input = read_choice(app, shared, request);
    if (!input) return fail(input.error());
    input->target = profile_arg(request);
    start_step(app, *shared, env, [input = std::move(*input)]() mutable {
        run_import_review_thread(std::move(input));
    });
    return Json(nullptr);
}

// Unlike the start and open controls, edits the dialog's record in place. A record
// {"state":"x","rows":3} becomes {"state":"importing","rows":3}, so what the dialog already shows
// survives the mark.
Result<Json> import_confirm_control(const fw::App& app,
                                    const std::shared_ptr<BrowserShared>& shared,
                                    const Json& request, const ImportControlEnv& env) {
    if (auto checked = check_helper_paths(*shared); !checked) return fail(checked.error());
    // The job made in here is older than the mark and is replaced further down; the import id and
    // the selection are what is kept.
    auto input = read_choice(app, shared, request);
    if (!input) return fail(input.error());
    {
        auto slot = shared->import_dialog.lock();
        // The slot may hold null or another non-object value, and a named member needs an object
        // to go into.
        if (!slot->is_object()) *slot = Json::object();
        (*slot)["state"] = "importing";
    }
    // The block above has released the dialog's lock by now, so the push is scheduled without
    // holding it.
    schedule_browser_state_push(app);
    input->target = profile_arg(request);
    // Counted after the mark: a cancellation that the step then finds moved
    // has published its null after "importing".
    input->job = make_import_job(app, shared);
    start_step(app, *shared, env, [input = std::move(*input)]() mutable {
        run_import_session_thread(std::move(input));
    });
    return Json(nullptr);
}

Result<Json> import_cancel_control(const fw::App& app, const std::shared_ptr<BrowserShared>& shared,
                                   const Json& request, const ImportControlEnv& env) {
    if (auto checked = check_helper_paths(*shared); !checked) return fail(checked.error());
    // The cancellation is accepted here, in the calling thread, and the worker gets what is left
    // to do. A missing `importId` is passed on as no value and not refused.
    ImportCancelInput input =
        accept_import_cancel(app, shared, json::string_member(request, "importId"));
    start_step(app, *shared, env, [input = std::move(input)]() mutable {
        run_import_cancel_thread(std::move(input));
    });
    return Json(nullptr);
}

Result<Json> sign_in_offer_control(const fw::App& /*app*/, BrowserShared& shared,
                                   const Json& request) {
    // The comparison holds just for a present true, so {} and {"later":false} both go on to the
    // lasting answer below.
    if (json::bool_member(request, "later") == true) {
        shared.sign_in_offer_later.store(true);
        return Json(nullptr);
    }
    *shared.model->sign_in_offer_answered.lock() = true;
    // The lock on the flag ended with the statement above, so the save runs without it and after
    // the new value is in place.
    save_browser_settings(*shared.model);
    return Json(nullptr);
}

}  // namespace corvane::browser
