#include "browser/model/import_session.h"

#include "platform/process.h"

namespace corvane::browser {

void HelperPid::hold(pid_t pid, bool own_group) {
    const std::lock_guard lock(mutex_);
    pid_ = pid;
    own_group_ = own_group;
}

void HelperPid::clear() {
    const std::lock_guard lock(mutex_);
    pid_ = -1;
}

bool HelperPid::kill() {
    const std::lock_guard lock(mutex_);
    if (pid_ <= 0) return false;
    // Held means not reaped yet: the id is still the helper's.
    (void)platform::kill_unreaped(pid_, own_group_);
    return true;
}

}  // namespace corvane::browser
