#pragma once
// The import run: after the person confirmed an import, it asks the login
// import helper to review and confirm it, records the import in the target
// profile's SignInRecord, saves the settings, publishes "imported" and, when
// the login import helper object is set up, hands the chosen sites to the
// step thread that reads the imported sign-ins.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "browser/broker/confirmations.h"
#include "browser/model/shared.h"
#include "common/json.h"
#include "framework/app.h"

namespace corvane::browser {

class HelperProcess;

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

// Starts the step thread with `input`; false when no thread could be started
// (the input is then dropped).
using ImportStepStarter = std::function<bool(ImportStepInput)>;

// The step thread as the program starts it: a new detached thread.
bool start_import_step_thread(ImportStepInput input);

// Runs one confirmed import over `helper`, which the caller holds under the
// import session's lock for the whole run. `requested_target` is the
// control's `profile` when it was a text (the empty text included).
void run_sign_in_import(HelperProcess& helper, const fw::App& app,
                        const std::shared_ptr<BrowserShared>& shared, const std::string& import_id,
                        Json selection, std::optional<std::string> requested_target,
                        const ImportStepStarter& start_step = start_import_step_thread);

}  // namespace corvane::browser
