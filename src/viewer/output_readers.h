#pragma once
// The two detached threads that read one viewer child's output: the error
// reader shows each standard-error line and keeps the last five; the output
// reader follows the runtime's line protocol (notify and ready lines) and,
// when the output ends, reports an early stop and drives the restart.
#include <sys/types.h>

#include <memory>

#include "framework/app.h"
#include "platform/fd.h"
#include "viewer/output_protocol.h"
#include "viewer/supervisor.h"

namespace corvane::viewer {

// The readers hold the application weakly: a runtime left running with its
// work outlives it, and a reader must never be the one that ends it.
struct ErrorReaderContext {
    fw::WeakApp app;
    platform::UniqueFd pipe;
    std::shared_ptr<LastLinesBuffer> last_lines;
};

struct OutputReaderContext {
    fw::WeakApp app;
    platform::UniqueFd pipe;
    std::shared_ptr<LastLinesBuffer> last_lines;
    std::shared_ptr<const ViewerRun> run;
    bool restart = false;  // the child came from a restart call
    pid_t pid = 0;
};

// Thread bodies; each owns its context and closes its pipe when the reading ends.
void run_viewer_output_tail_thread(ErrorReaderContext context);
void run_viewer_stdout_thread(OutputReaderContext context);

}  // namespace corvane::viewer
