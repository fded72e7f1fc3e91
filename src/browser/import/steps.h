#pragma once
// The import steps, each the whole body of one detached worker thread that
// owns its input record: the listing of source browsers, the opening of a
// source profile, the review, the confirmed import and the cancellation.
// Every step but the cancellation holds the import session for its whole
// exchange with the helper and its publication.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "browser/import/import_run.h"
#include "browser/model/shared.h"
#include "common/json.h"
#include "framework/app.h"

namespace corvane::browser {

// What every step but the cancellation receives from its control.
struct ImportJob {
    // Declared first, so released last.
    std::shared_ptr<BrowserShared> shared;
    fw::App app;
    // The session's count of cancellations when the control started the step.
    std::uint64_t cancellations = 0;
};

// The job for a step that a control starts now.
ImportJob make_import_job(const fw::App& app, const std::shared_ptr<BrowserShared>& shared);

struct ListBrowsersInput {
    ImportJob job;
    HelperPaths paths;  // handed over; the step reads none of it
};

struct OpenSourceProfileInput {
    ImportJob job;
    std::string browser_id;
    std::string profile_key;
};

// The review and the confirmed import.
struct ImportChoiceInput {
    ImportJob job;
    std::string import_id;
    std::optional<std::string> target;  // the control's `profile` when it was a text
    Json selection;
};

struct ImportCancelInput {
    std::shared_ptr<BrowserShared> shared;
    fw::App app;
    std::optional<std::string> import_id;  // the control's `importId` when it was a text
    std::uint64_t accepted = 0;            // the session's count when it was accepted
};

// How long a helper may take to answer `cancel` before it is stopped.
inline constexpr std::chrono::milliseconds kCancelRequestTime{2000};

// Accepts a cancellation, on the thread that accepts the control: steps
// accepted before it are overtaken from now on; those accepted after it run.
ImportCancelInput accept_import_cancel(const fw::App& app,
                                       const std::shared_ptr<BrowserShared>& shared,
                                       std::optional<std::string> import_id);

// "browsers" with the helper's list, or the failure.
void run_list_browsers_thread(ListBrowsersInput input);
// "sites" with the helper's answer, or the failure.
void run_open_source_profile_thread(OpenSourceProfileInput input);
// "review" with the helper's answer, or the failure.
void run_import_review_thread(ImportChoiceInput input);
// The import run, or "The import closed." without a helper.
void run_import_session_thread(ImportChoiceInput input, ImportRunEnv env = {});
// Tells the helper to cancel (within kCancelRequestTime), stops it, empties
// the session and clears the dialog, unless a control was accepted after the
// cancellation. While a step holds the session, the helper is killed first
// so that the step's read or write ends.
void run_import_cancel_thread(ImportCancelInput input);

}  // namespace corvane::browser
