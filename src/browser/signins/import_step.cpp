#include "browser/signins/import_step.h"

#include <utility>

#include "browser/signins/load_workers.h"

namespace corvane::browser {

void run_import_step_thread(ImportStepJob job) {
    read_keep_and_hand_off(job.app, *job.shared, *job.helper, job.confirmation.profile,
                           std::move(job.target_profile), job.confirmation.revision,
                           job.confirmation.sites);
}

bool start_import_step_thread(ImportStepJob job, const StartThread& start) {
    return start([job = std::move(job)]() mutable { run_import_step_thread(std::move(job)); });
}

}  // namespace corvane::browser
