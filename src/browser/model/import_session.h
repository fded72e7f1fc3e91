#pragma once
// The import session: the login import helper that the import steps talk to,
// behind the outermost lock of an import, and what a cancellation needs
// without that lock.
//
// The session names the helper but needs nothing more of it: whoever hands a
// helper to the session (`hold_in_session`, in browser/import/helper_process.h)
// hands over how it ends with it.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "common/guarded.h"

namespace corvane::browser {

class HelperProcess;

// The helper's process id behind a small lock of its own. It is cleared
// before the helper is reaped, so a kill through it never reaches a process
// that took the id over.
class HelperPid {
public:
    void hold(pid_t pid, bool own_group);
    void clear();
    // Kills the held helper (and its process group); false when none is held.
    bool kill();

private:
    std::mutex mutex_;
    pid_t pid_ = -1;  // guarded by mutex_
    bool own_group_ = false;
};

// How a helper held by the session ends (it is stopped and freed).
struct HelperProcessEnd {
    void (*end)(HelperProcess*) = nullptr;
    void operator()(HelperProcess* helper) const {
        if (end) end(helper);
    }
};
using SessionHelper = std::unique_ptr<HelperProcess, HelperProcessEnd>;

struct ImportSession {
    // The running helper, or none. A step holds this lock for its whole
    // exchange with the helper and for its publications.
    Guarded<SessionHelper> helper;
    // The running helper's process id, reachable while a step holds the lock:
    // a cancellation kills through it first, so the step's read or write ends.
    const std::shared_ptr<HelperPid> pid = std::make_shared<HelperPid>();
    // Raised by every cancellation when its control is accepted. A control
    // reads it when it starts its step; a step that finds it moved once it
    // holds the lock was overtaken by a cancellation and publishes nothing.
    std::atomic<std::uint64_t> cancellations{0};
    // Counts every accepted control that starts a step, cancellations
    // included: a cancellation publishes its null only when no control was
    // accepted after it, so it never overwrites a later step's outcome.
    std::atomic<std::uint64_t> accepted{0};
};

}  // namespace corvane::browser
