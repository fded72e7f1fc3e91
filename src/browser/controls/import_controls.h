#pragma once
// The import dialog's controls of browser_chrome and the sign-in offer. The
// five import controls refuse at once without the helper paths; otherwise
// they check their arguments, mark the dialog where they must, start their
// step on a worker thread and answer null. A step whose thread cannot start
// leaves the dialog "failed" with the background-task sentence.
#include <memory>

#include "browser/model/agent_switch_worker.h"
#include "browser/model/shared.h"
#include "common/json.h"
#include "common/result.h"
#include "framework/app.h"
#include "platform/threads.h"

namespace corvane::browser {

// How the import controls start their steps; empty: a detached std::thread.
struct ImportControlEnv {
    platform::StartThread start_thread;
};

Result<Json> import_start_control(const fw::App& app, const std::shared_ptr<BrowserShared>& shared,
                                  const Json& request, const ImportControlEnv& env = {});
Result<Json> import_open_control(const fw::App& app, const std::shared_ptr<BrowserShared>& shared,
                                 const Json& request, const ImportControlEnv& env = {});
Result<Json> import_review_control(const fw::App& app, const std::shared_ptr<BrowserShared>& shared,
                                   const Json& request, const ImportControlEnv& env = {});
Result<Json> import_confirm_control(const fw::App& app,
                                    const std::shared_ptr<BrowserShared>& shared,
                                    const Json& request, const ImportControlEnv& env = {});
Result<Json> import_cancel_control(const fw::App& app, const std::shared_ptr<BrowserShared>& shared,
                                   const Json& request, const ImportControlEnv& env = {});

// `later` true: the offer is hidden for this run. Anything else: the offer is
// answered for good and the settings are saved.
Result<Json> sign_in_offer_control(const fw::App& app, BrowserShared& shared, const Json& request);

}  // namespace corvane::browser
