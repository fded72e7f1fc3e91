/*
 * Takes an exclusive flock on a fixed file, blocking until it is free, and gives it up by closing
 * the descriptor.
 */
#include "support/viewer_port_turn.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace corvane::test {

ViewerPortTurn::ViewerPortTurn()
    : fd_(::open("/tmp/corvane-tests-viewer-port.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    // A signal can interrupt the wait, so EINTR tries again.
    while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
}

ViewerPortTurn::~ViewerPortTurn() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace corvane::test
