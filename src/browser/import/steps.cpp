#include "browser/import/steps.h"

#include <functional>
#include <utility>

#include "browser/import/destination.h"
#include "browser/import/dialog_state.h"
#include "browser/model/import_session.h"
#include "browser/model/operations.h"
#include "browser/model/state_entries.h"

namespace corvane::browser {

namespace {

// Runs `step` over the session's helper while holding the session for the
// whole step; without a helper publishes `no_helper` as the failure. Does
// nothing when a cancellation came between the control and the lock, so
// that the step does not overwrite the cancellation's null.
void in_session(const ImportJob& job, const ImportError& no_helper,
                const std::function<void(HelperProcess&)>& step) {
    ImportSession& session = *job.shared->import_session;
    auto held = session.helper.lock();
    if (session.cancellations.load() != job.cancellations) return;
    if (!*held) {
        publish_import_failure(job.app, *job.shared, no_helper);
        return;
    }
    step(**held);
}

ImportError closed_error() {
    return {std::string(kImportFinishedCode), std::string(kImportClosed)};
}

}  // namespace

ImportJob make_import_job(const fw::App& app, const std::shared_ptr<BrowserShared>& shared) {
    shared->import_session->accepted.fetch_add(1);
    return ImportJob{shared, app, shared->import_session->cancellations.load()};
}

ImportCancelInput accept_import_cancel(const fw::App& app,
                                       const std::shared_ptr<BrowserShared>& shared,
                                       std::optional<std::string> import_id) {
    ImportSession& session = *shared->import_session;
    session.cancellations.fetch_add(1);
    const std::uint64_t accepted = session.accepted.fetch_add(1) + 1;
    return ImportCancelInput{shared, app, std::move(import_id), accepted};
}

void run_list_browsers_thread(ListBrowsersInput input) {
    const fw::App& app = input.job.app;
    BrowserShared& shared = *input.job.shared;
    const ImportError not_here{std::string(kHelperFailedCode), std::string(kImportNotHere)};
    in_session(input.job, not_here, [&](HelperProcess& helper) {
        const auto current = get_current_profile(*shared.model);
        if (!current) {
            publish_import_message(app, shared, kNoProfile);
            return;
        }
        if (auto store = ensure_store_profile(helper, shared, current->first, current->second);
            !store) {
            publish_import_failure(app, shared, store.error());
            return;
        }
        auto listed = send_helper_request(helper, "browsers", Json::object());
        if (!listed) {
            publish_import_failure(app, shared, listed.error());
            return;
        }
        Json browsers = listed->is_object() && listed->contains("browsers")
                            ? without_secrets(std::move((*listed)["browsers"]))
                            : Json(nullptr);
        publish_import_state(app, shared,
                             Json{{"state", "browsers"}, {"browsers", std::move(browsers)}});
    });
}

void run_open_source_profile_thread(OpenSourceProfileInput input) {
    const fw::App& app = input.job.app;
    BrowserShared& shared = *input.job.shared;
    in_session(input.job, closed_error(), [&](HelperProcess& helper) {
        auto opened = send_helper_request(helper, "open",
                                          Json{{"browserId", std::move(input.browser_id)},
                                               {"profileKey", std::move(input.profile_key)}});
        if (!opened) {
            publish_import_failure(app, shared, opened.error());
            return;
        }
        Json sites = std::move(*opened);
        if (sites.is_null()) sites = Json::object();
        if (!sites.is_object()) {
            // No dialog state shows a text, a number or a list: the import failed.
            publish_import_failure(
                app, shared, {std::string(kHelperFailedCode), std::string(kImportCouldNotFinish)});
            return;
        }
        sites = without_secrets(std::move(sites));
        sites["state"] = "sites";
        publish_import_state(app, shared, std::move(sites));
    });
}

void run_import_review_thread(ImportChoiceInput input) {
    const fw::App& app = input.job.app;
    BrowserShared& shared = *input.job.shared;
    in_session(input.job, closed_error(), [&](HelperProcess& helper) {
        Json dialog = copy_import_dialog(shared);
        const auto target = resolve_import_target(shared, input.target);
        if (!target) {
            publish_import_message(app, shared, kNoProfile);
            return;
        }
        auto store_id = ensure_store_profile(helper, shared, target->id, target->label);
        if (!store_id) {
            publish_import_error(app, shared, dialog, store_id.error());
            return;
        }
        auto reviewed = send_helper_request(helper, "review",
                                            Json{{"importId", input.import_id},
                                                 {"selection", input.selection},
                                                 {"profileId", std::move(*store_id)}});
        if (!reviewed) {
            publish_import_error(app, shared, dialog, reviewed.error());
            return;
        }
        if (!dialog.is_object()) dialog = Json::object();  // null included
        dialog["state"] = "review";
        dialog["importId"] = std::move(input.import_id);
        dialog["selection"] = std::move(input.selection);
        dialog["review"] = without_secrets(std::move(*reviewed));
        dialog["target"] = target->id;
        publish_import_state(app, shared, std::move(dialog));
    });
}

void run_import_session_thread(ImportChoiceInput input, ImportRunEnv env) {
    in_session(input.job, closed_error(), [&](HelperProcess& helper) {
        run_sign_in_import(helper, input.job.app, input.job.shared, input.import_id,
                           std::move(input.selection), std::move(input.target), env);
    });
}

void run_import_cancel_thread(ImportCancelInput input) {
    ImportSession& session = *input.shared->import_session;
    auto held = session.helper.try_lock();
    if (!held) {
        // A step holds the session, perhaps waiting for a helper that no
        // longer answers: end the helper so that the step lets go.
        (void)session.pid->kill();
        held.emplace(session.helper.lock());
    }
    SessionHelper& helper = **held;
    if (helper && input.import_id) {
        (void)send_helper_request(*helper, "cancel",
                                  Json{{"importId", std::move(*input.import_id)}},
                                  kCancelRequestTime);
    }
    if (helper) stop_helper_process(*helper);
    helper.reset();
    // Published under the session lock, unless a control came after this
    // cancellation: its step's outcome stands, whichever ran first.
    if (session.accepted.load() == input.accepted) {
        publish_import_state(input.app, *input.shared, nullptr);
    }
}

}  // namespace corvane::browser
