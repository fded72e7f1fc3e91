#include "browser/import/import_run.h"

#include "browser/import/helper_process.h"

namespace corvane::browser {

bool start_import_step_thread(ImportStepInput input) {
    // The step thread owns this body: it starts the reading of the imported
    // sign-ins on a detached thread.
    (void)input;
    return true;
}

void run_sign_in_import(HelperProcess& helper, const fw::App& app,
                        const std::shared_ptr<BrowserShared>& shared, const std::string& import_id,
                        Json selection, std::optional<std::string> requested_target,
                        const ImportStepStarter& start_step) {
    (void)helper, (void)app, (void)shared, (void)import_id, (void)selection,
        (void)requested_target, (void)start_step;
}

}  // namespace corvane::browser
