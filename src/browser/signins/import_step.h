#pragma once
// The last step of a finished sign-in import, on a detached thread of its
// own: reads the sign-ins just imported into the target profile, keeps those
// of the chosen sites and hands them to the main thread, or publishes the
// failed reading as the sign-in load state.
#include "browser/import/import_run.h"
#include "browser/model/agent_switch_worker.h"

namespace corvane::browser {

void run_import_step_thread(ImportStepInput input);

// Starts run_import_step_thread through `start`; false when it could not.
bool start_import_step_thread_with(ImportStepInput input, const StartThread& start);

}  // namespace corvane::browser
