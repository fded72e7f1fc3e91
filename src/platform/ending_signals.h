#pragma once
// The ending signals: SIGTERM, SIGINT and SIGHUP, as a person, a terminal or
// the session sends them to end a program.
#include <signal.h>

#include <vector>

#include "common/result.h"

namespace corvane::platform {

sigset_t ending_signal_set();

// Blocks or unblocks the ending signals in the calling thread.
void block_ending_signals();
void unblock_ending_signals();

// From the first call on, the ending signals are caught, not blocked, in the
// calling thread: each one that arrives is written as its number to a pipe
// whose read end (non-blocking, close-on-exec) every call returns. Caught
// signals go back to their default handling in every program a child
// executes, and the mask a child inherits holds none of them.
Result<int> catch_ending_signals();

// The numbers of the ending signals caught since the last call, read from
// the descriptor that catch_ending_signals gave, in their order.
std::vector<int> take_caught_signals(int fd);

}  // namespace corvane::platform
