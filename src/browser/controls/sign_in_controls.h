#pragma once
// The browser controls that list, load and clear a profile's imported
// sign-ins. Each answers at once (null once its worker is started, or one
// sentence) and reports progress in the `cookie_load` slot.
#include <memory>
#include <string_view>

#include "browser/model/agent_switch_worker.h"
#include "browser/model/shared.h"
#include "common/json.h"
#include "common/result.h"
#include "framework/app.h"
#include "platform/threads.h"

namespace corvane::browser {

inline constexpr std::string_view kNoSignInsYet = "No imported sign-ins are on this computer yet.";
inline constexpr std::string_view kProfileMissing = "The browser profile does not exist.";
inline constexpr std::string_view kControlsSentNoRevision =
    "The browser's controls sent no revision.";

// What the sign-in controls work with: the login import helper (the
// process-wide cell unless a test hands in another, or none) and the thread
// starter.
struct SignInWork {
    const LoginImportHelper* helper = login_import_helper();
    platform::StartThread start_thread = platform::start_detached_thread;
};

// `signInSites`: `profile` (1 to 4096 bytes, not looked up), then the helper;
// publishes "reading" and starts the listing.
Result<Json> start_sign_in_discovery(const fw::App& app,
                                     const std::shared_ptr<BrowserShared>& shared,
                                     const Json& request, const SignInWork& work = {});

// `loadSignIns`: the helper, `profile`, `revision` (an integer of 0 to
// 2^64-1), the sets `hosts` and `sensitive`, the profile's existence, then
// records a confirmation, publishes "loading" and starts the confirmation.
Result<Json> load_sign_ins_for_profile(const fw::App& app,
                                       const std::shared_ptr<BrowserShared>& shared,
                                       const Json& request, const SignInWork& work = {});

// `clearSignIns`: `all` (only JSON true) or `profile`; ends the leases of each
// affected profile, publishes "clearing" and starts the clearing.
Result<Json> start_clear_sign_ins(const fw::App& app,
                                  const std::shared_ptr<BrowserShared>& shared,
                                  const Json& request, const SignInWork& work = {});

// The slot when a worker could not be started: "failed" with kSwitchNoThread.
Json sign_in_worker_not_started(const Json& profile);

}  // namespace corvane::browser
