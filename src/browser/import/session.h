#pragma once
// The import session: the login import helper that the import steps talk to,
// behind the outermost lock of an import, and what a cancellation needs
// without that lock.
#include <atomic>
#include <cstdint>
#include <memory>

#include "browser/import/helper_process.h"
#include "common/guarded.h"

namespace corvane::browser {

struct ImportSession {
    // The running helper, or none. A step holds this lock for its whole
    // exchange with the helper and for its publications.
    Guarded<std::unique_ptr<HelperProcess>> helper;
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
