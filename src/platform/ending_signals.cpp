/*
 * Turns signals, which may interrupt any instruction, into records on a pipe that ordinary code
 * reads in a loop. catch_ending_signals makes the pipe and installs the handler, the handler
 * writes one record per signal, and take_caught_signals drains them. The handler shares just two
 * atomics with the rest: the pipe's write end and the launcher's process id.
 */
#include "platform/ending_signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace corvane::platform {

namespace {

std::atomic<int> caught_write_end{-1};
std::atomic<pid_t> relaying_launcher{0};

// One caught signal as it goes through the pipe: a write of this size is
// never split or mixed with another.
struct CaughtRecord {
    int number;
    pid_t sender;
    int relayed;
};

// Runs in whatever thread takes the signal: only what is safe there.
void on_ending_signal(int number, siginfo_t* info, void*) {
    // The write below may change errno under the code that was interrupted, so it is put back at
    // the end.
    const int saved = errno;
    const int fd = caught_write_end.load(std::memory_order_relaxed);
    if (fd >= 0) {
        CaughtRecord record{number, signal_sender(*info), 0};
        const pid_t launcher = relaying_launcher.load(std::memory_order_relaxed);
        // Both tests are needed: a plain kill from the launcher has SI_USER and carries no value,
        // so it counts as sent by the launcher itself.
        if (launcher != 0 && info->si_code == SI_QUEUE && info->si_pid == launcher) {
            record.sender = static_cast<pid_t>(info->si_value.sival_int);
            record.relayed = 1;
        }
        (void)!::write(fd, &record, sizeof record);
    }
    errno = saved;
}

}  // namespace

sigset_t ending_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, number);
    return set;
}

void block_ending_signals() {
    const sigset_t set = ending_signal_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void unblock_ending_signals() {
    const sigset_t set = ending_signal_set();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

pid_t signal_sender(const siginfo_t& info) {
    return info.si_code == SI_USER || info.si_code == SI_QUEUE ? info.si_pid : 0;
}

bool relay_ending_signal(pid_t program, int number, pid_t sender) {
    sigval value{};
    value.sival_int = static_cast<int>(sender);
    return ::sigqueue(program, number, value) == 0;
}

Result<int> catch_ending_signals(pid_t launcher) {
    static std::mutex mutex;
    // Set once the pipe and all handlers stand, so a call after a failed one tries again.
    static int read_end = -1;
    std::lock_guard lock(mutex);
    // Stored before the signals are unblocked, so that one already pending is judged against it. A
    // later call with 0 keeps the earlier launcher.
    if (launcher != 0) relaying_launcher.store(launcher);
    if (read_end < 0) {
        int ends[2];
        // Non-blocking at both ends: a full pipe cannot hang the handler, and an empty one ends
        // the reader's loop.
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return fail(std::strerror(errno));
        // Published before the first handler is installed, so that no handled signal finds -1
        // here.
        caught_write_end.store(ends[1]);
        struct sigaction action{};
        action.sa_sigaction = on_ending_signal;
        action.sa_flags = SA_RESTART | SA_SIGINFO;
        sigfillset(&action.sa_mask);
        for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
            if (::sigaction(number, &action, nullptr) != 0) {
                const int err = errno;
                ::close(ends[0]);
                ::close(ends[1]);
                caught_write_end.store(-1);
                return fail(std::strerror(err));
            }
        }
        read_end = ends[0];
    }
    unblock_ending_signals();
    return read_end;
}

std::vector<CaughtSignal> take_caught_signals(int fd) {
    std::vector<CaughtSignal> caught;
    std::array<CaughtRecord, 64> records{};
    while (true) {
        const ssize_t got = ::read(fd, records.data(), sizeof records);
        if (got < 0 && errno == EINTR) continue;
        // An empty pipe ends the loop here, with EAGAIN.
        if (got <= 0) break;
        for (std::size_t i = 0; i < static_cast<std::size_t>(got) / sizeof(CaughtRecord); ++i) {
            caught.push_back({records[i].number, records[i].sender, records[i].relayed != 0});
        }
    }
    return caught;
}

}  // namespace corvane::platform
