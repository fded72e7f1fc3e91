#pragma once
// The last step of a finished sign-in import, on a detached thread of its
// own: reads the sign-ins just imported into the target profile, keeps those
// of the chosen sites and hands them to the main thread, or publishes the
// failed reading as the sign-in load state.
#include <memory>
#include <string>

#include "browser/broker/confirmations.h"
#include "browser/model/shared.h"
#include "framework/app.h"
#include "platform/threads.h"

namespace corvane::browser {

// What the import run hands to the step thread.
struct ImportStepInput {
    // Declared first, so released last.
    std::shared_ptr<BrowserShared> shared;
    fw::App app;
    // The site confirmation the run recorded and took straight back: the
    // target profile, the site-list revision and the chosen hosts.
    PendingConfirmation confirmation;
    std::string target_profile;
    // The set-once helper object; never null here.
    const LoginImportHelper* helper = nullptr;
};

void run_import_step_thread(ImportStepInput input);

// Starts run_import_step_thread through `start`; false when it could not.
bool start_import_step_thread_with(ImportStepInput input, const platform::StartThread& start);

}  // namespace corvane::browser
