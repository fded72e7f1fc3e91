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

// Runs in whatever thread takes the signal: only what is safe there.
void on_ending_signal(int number) {
    const int saved = errno;
    const int fd = caught_write_end.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(number);
        (void)!::write(fd, &byte, 1);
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

Result<int> catch_ending_signals() {
    static std::mutex mutex;
    static int read_end = -1;
    std::lock_guard lock(mutex);
    if (read_end < 0) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return fail(std::strerror(errno));
        caught_write_end.store(ends[1]);
        struct sigaction action{};
        action.sa_handler = on_ending_signal;
        action.sa_flags = SA_RESTART;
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

std::vector<int> take_caught_signals(int fd) {
    std::vector<int> numbers;
    std::array<unsigned char, 64> bytes{};
    while (true) {
        const ssize_t got = ::read(fd, bytes.data(), bytes.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; ++i) numbers.push_back(bytes[static_cast<std::size_t>(i)]);
    }
    return numbers;
}

}  // namespace corvane::platform
