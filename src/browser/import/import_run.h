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

#include "browser/model/shared.h"
#include "browser/signins/import_step.h"
#include "common/json.h"
#include "framework/app.h"

namespace corvane::browser {

class HelperProcess;

// Starts the step thread with `input`; false when no thread could be started
// (the input is then dropped).
using ImportStepStarter = std::function<bool(ImportStepInput)>;

// The step thread as the program starts it: a new detached thread.
bool start_import_step_thread(ImportStepInput input);

// What the import run reaches beyond the shared browser object.
struct ImportRunEnv {
    ImportStepStarter start_step = start_import_step_thread;
    // The set-once login import helper object, or null while none is set up.
    std::function<const LoginImportHelper*()> helper_object = login_import_helper;
};

// Runs one confirmed import over `helper`, which the caller holds under the
// import session's lock for the whole run. `requested_target` is the
// control's `profile` when it was a text (the empty text included).
void run_sign_in_import(HelperProcess& helper, const fw::App& app,
                        const std::shared_ptr<BrowserShared>& shared, const std::string& import_id,
                        Json selection, std::optional<std::string> requested_target,
                        const ImportRunEnv& env = {});

}  // namespace corvane::browser
