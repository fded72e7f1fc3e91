#include "browser/signins/import_step.h"

#include <utility>

#include "browser/signins/load_workers.h"

namespace corvane::browser {

void run_import_step_thread(ImportStepInput input) {
    read_keep_and_hand_off(input.app, *input.shared, *input.helper, input.confirmation.profile,
                           std::move(input.target_profile), input.confirmation.revision,
                           input.confirmation.sites);
}

bool start_import_step_thread_with(ImportStepInput input, const platform::StartThread& start) {
    return start(
        [input = std::move(input)]() mutable { run_import_step_thread(std::move(input)); });
}

}  // namespace corvane::browser
