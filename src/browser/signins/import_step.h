#pragma once
// The last step of a finished sign-in import, on a detached thread of its
// own: reads the sign-ins just imported into the target profile, keeps those
// of the chosen sites and hands them to the main thread, or publishes the
// failed reading as the sign-in load state.
#include <memory>
#include <string>

#include "browser/broker/confirmations.h"
#include "browser/model/agent_switch_worker.h"
#include "browser/model/shared.h"
#include "framework/app.h"

namespace corvane::browser {

struct ImportStepJob {
    fw::App app;
    PendingConfirmation confirmation;  // recorded by the import run and taken straight back
    std::string target_profile;        // the `profile` of everything published here
    const LoginImportHelper* helper = nullptr;  // never null
    std::shared_ptr<BrowserShared> shared;
};

void run_import_step_thread(ImportStepJob job);

// Starts run_import_step_thread on a new detached thread; false when none
// could be started.
bool start_import_step_thread(ImportStepJob job, const StartThread& start = start_detached_thread);

}  // namespace corvane::browser
