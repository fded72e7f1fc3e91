#include "browser/import/import_run.h"

#include <utility>

#include "browser/import/helper_process.h"
#include "browser/signins/import_step.h"

namespace corvane::browser {

bool start_import_step_thread(ImportStepInput input) {
    return start_import_step_thread_with(std::move(input), start_detached_thread);
}

void run_sign_in_import(HelperProcess& helper, const fw::App& app,
                        const std::shared_ptr<BrowserShared>& shared, const std::string& import_id,
                        Json selection, std::optional<std::string> requested_target,
                        const ImportStepStarter& start_step) {
    (void)helper, (void)app, (void)shared, (void)import_id, (void)selection,
        (void)requested_target, (void)start_step;
}

}  // namespace corvane::browser
