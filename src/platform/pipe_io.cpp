/*
 * Moves bytes through descriptors with waits that a signal cannot cut short. The timed calls turn
 * a deadline into poll timeouts that they work out afresh on each round, so interruptions never
 * lengthen the total wait. Writing also holds two guards for its duration, one that keeps SIGPIPE
 * from being delivered and one that makes the descriptor non-blocking; both undo their change on
 * every return. Errors are the system's text, except for kTimedOut.
 */
#include "platform/pipe_io.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace corvane::platform {

namespace {

std::string error_text(int err) {
    return std::strerror(err);
}

// Blocks SIGPIPE for this thread while it lives; a SIGPIPE raised meanwhile
// by this thread's writes is taken off the pending set before it is unblocked.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
        // A SIGPIPE that was already waiting before the write is not ours to take: the destructor
        // leaves it pending for whoever is meant to get it.
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeBlock() {
        if (raised_ && !was_pending_) {
            // A zero timeout only collects what is pending and returns at once when there is
            // nothing. This must come before the old mask is restored, or the signal would be
            // delivered at that moment.
            const timespec none{};
            while (sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

    void raised() { raised_ = true; }

private:
    sigset_t pipe_{};
    sigset_t old_{};
    bool was_pending_ = false;
    bool raised_ = false;
};

// Makes the descriptor non-blocking and puts its flags back afterwards.
class NonBlocking {
public:
    // The flag belongs to the open file description, so duplicates of this descriptor are
    // non-blocking too until the destructor runs. A descriptor that already was non-blocking is
    // left alone at both ends.
    explicit NonBlocking(int fd) : fd_(fd), flags_(::fcntl(fd, F_GETFL)) {
        if (flags_ >= 0 && (flags_ & O_NONBLOCK) == 0) ::fcntl(fd_, F_SETFL, flags_ | O_NONBLOCK);
    }
    ~NonBlocking() {
        if (flags_ >= 0 && (flags_ & O_NONBLOCK) == 0) ::fcntl(fd_, F_SETFL, flags_);
    }
    NonBlocking(const NonBlocking&) = delete;
    NonBlocking& operator=(const NonBlocking&) = delete;
    [[nodiscard]] bool ok() const { return flags_ >= 0; }

private:
    int fd_;
    int flags_;
};

}  // namespace

Result<std::size_t> read_some(int fd, std::span<char> buffer) {
    while (true) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return fail(error_text(errno));
    }
}

Result<std::size_t> read_some_until(int fd, std::span<char> buffer,
                                    std::chrono::steady_clock::time_point deadline) {
    using Clock = std::chrono::steady_clock;
    while (true) {
        // The cast drops part of a millisecond: with 0.4 ms left poll gets 0, and the loop goes
        // round until the deadline has really passed. The clamp keeps a passed deadline at 0,
        // because a negative timeout would make poll wait forever.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(
            &entry, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return fail(error_text(errno));
        }
        if (ready == 0) {
            if (Clock::now() < deadline) continue;  // woke a little early
            return fail(std::string(kTimedOut));
        }
        // Readable, ended (POLLHUP) or failed (POLLERR): read says which.
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        // Readiness is only a hint: another reader may have taken the bytes since the poll, so the
        // wait starts again with what is left of the time.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return fail(error_text(errno));
    }
}

Status write_within(int fd, std::string_view bytes, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    // The guards are undone in reverse order: the descriptor's flags go back first, then the
    // SIGPIPE is collected and the signal mask restored.
    SigpipeBlock no_sigpipe;
    NonBlocking non_blocking(fd);
    if (!non_blocking.ok()) return fail(error_text(errno));

    // Each write may take only part of the bytes. On an error or a timeout the part already taken
    // stays in the pipe, and the caller is not told how much that was.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EPIPE) {
            no_sigpipe.raised();
            return fail(error_text(EPIPE));
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return fail(error_text(errno));
        // The pipe is full: wait for room until the deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Checked before the poll, so its timeout is at least 1 ms and never negative. A limit of
        // zero still allows writes for as long as the pipe has room.
        if (left.count() <= 0) return fail(std::string(kTimedOut));
        pollfd entry{fd, POLLOUT, 0};
        const int ready =
            ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
        if (ready < 0 && errno != EINTR) return fail(error_text(errno));
        // POLLERR (the reader is gone) shows as EPIPE on the next write.
    }
    return {};
}

}  // namespace corvane::platform
