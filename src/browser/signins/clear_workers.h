#pragma once
// Clearing imported sign-ins: on the person's request (one profile or every
// profile; the outcome is published on the main thread) and after a
// profile's deletion (its pairing and record go whatever the helper says).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "browser/model/shared.h"
#include "common/json.h"
#include "common/result.h"
#include "framework/app.h"

namespace corvane::browser {

inline constexpr std::string_view kClearedButSignInsKept =
    "The browser's website data was cleared, but the imported sign-ins could not be removed: ";
inline constexpr std::string_view kRemovedProfileNotCleared =
    "[corvane-desktop] a removed browser profile's sign-ins could not be cleared: ";

struct ClearSignInsJob {
    fw::App app;
    std::vector<std::string> profiles;  // one id, or every profile's id when `all`
    Json profile_value;                 // the id as a string, or null when `all`
    std::shared_ptr<BrowserModel> model;
    bool all = false;
    const LoginImportHelper* helper = nullptr;  // null: no helper
};

// Asks the helper to clear (success without one); only on success removes
// the profile's record (every record when `all`) and saves. Then posts
// finish_clear_sign_ins; a refused post drops the outcome.
void run_clear_sign_ins_thread(ClearSignInsJob job);

// The main-thread step: publishes {"all","profile","state":"cleared"} or
// {"message","profile","state":"failed"} while the application manages
// BrowserShared, nothing otherwise.
void finish_clear_sign_ins(const fw::App& app, Status result, Json profile_value, bool all);

struct ClearProfileSignInsJob {
    std::string profile;  // the deleted profile's id
    std::shared_ptr<BrowserModel> model;
    const LoginImportHelper* helper = nullptr;  // null: no helper
};

// Asks the helper to clear a paired profile (a failure is one line on
// standard error), then removes the profile's `profile_store` entry and its
// record and saves.
void run_clear_profile_signins_thread(ClearProfileSignInsJob job);

// The model part of the above without the helper: removes the entry and the
// record (each under its own lock) and saves.
void forget_profile_sign_ins(BrowserModel& model, std::string_view profile);

}  // namespace corvane::browser
