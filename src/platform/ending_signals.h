#pragma once
// The ending signals: SIGTERM, SIGINT and SIGHUP, as a person, a terminal or
// the session sends them to end a program.
#include <signal.h>
#include <sys/types.h>

#include <vector>

#include "common/result.h"

namespace corvane::platform {

sigset_t ending_signal_set();

// Blocks or unblocks the ending signals in the calling thread.
void block_ending_signals();
void unblock_ending_signals();

// An ending signal as it reached the program: its number, the process that
// sent it (0: the kernel, a terminal's Ctrl-C or hang-up, say), and whether
// the program's launcher passed it on (see relay_ending_signal) rather than
// the sender sending it to the program itself.
struct CaughtSignal {
    int number = 0;
    pid_t sender = 0;
    bool relayed = false;

    friend bool operator==(const CaughtSignal&, const CaughtSignal&) = default;
};

// From the first call on, the ending signals are caught, not blocked, in the
// calling thread: each one that arrives is written to a pipe whose read end
// (non-blocking, close-on-exec) every call returns. Signals that `launcher`
// (when not 0) passes on with relay_ending_signal are counted as relayed, with
// the sender it names. Caught signals go back to their default handling in
// every program a child executes, and the mask a child inherits holds none
// of them.
Result<int> catch_ending_signals(pid_t launcher = 0);

// The ending signals caught since the last call, read from the descriptor
// that catch_ending_signals gave, in their order.
std::vector<CaughtSignal> take_caught_signals(int fd);

// The sender of a signal as `info` tells it: the sending process for one
// that a process sent (kill, sigqueue), 0 for one the kernel sent.
pid_t signal_sender(const siginfo_t& info);

// Passes ending signal `number`, sent by `sender`, on to `program`, which
// counts it as relayed by its launcher (this process) and sent by `sender`.
bool relay_ending_signal(pid_t program, int number, pid_t sender);

}  // namespace corvane::platform
