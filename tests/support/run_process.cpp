/*
 * Runs a child program with piped standard streams for a test, and looks at processes through
 * /proc. run_program spawns the child, then one thread takes turns at feeding the input and
 * draining both outputs, so a full pipe on one stream does not stall the others. That loop ends
 * when the pipes are done, the child has ended or the deadline has passed. Only then is the child
 * waited for or killed, and what is left in the pipes read. The pipe ends are made non-blocking,
 * since those last reads could otherwise wait on a descendant that still holds a pipe.
 */
#include "support/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <thread>

#include "platform/process.h"

namespace corvane::test {

namespace {

using platform::UniqueFd;

void set_nonblocking(const UniqueFd& fd) {
    // An empty descriptor is skipped. The present flags are read first, so that adding O_NONBLOCK
    // keeps the others.
    if (fd) ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
}

// Reads what is there now; the descriptor is closed at end of file or error.
void read_available(UniqueFd& fd, std::string& into) {
    char buffer[65536];
    while (fd) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got > 0) {
            into.append(buffer, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else if (got < 0 && errno == EAGAIN) {
            return;
        } else {
            // Emptying the descriptor is also what ends this loop and takes the stream out of the
            // caller's poll set.
            fd.reset();
        }
    }
}

// A write to a pipe whose reader is gone fails with EPIPE instead of killing
// the test process: SIGPIPE is blocked around it and the raised one consumed.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size) {
    sigset_t pipe_signal, old;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
    const ssize_t written = ::write(fd, data, size);
    // Kept because the calls below may change errno, by which the caller tells a full pipe from a
    // real failure.
    const int err = errno;
    if (written < 0 && err == EPIPE) {
        // The zero timeout collects a signal that is already pending and does not wait for one.
        // This must come before the old mask returns, or the pending SIGPIPE would be delivered on
        // unblocking.
        const timespec none{0, 0};
        ::sigtimedwait(&pipe_signal, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return written;
}

}  // namespace

RunResult run_program(
    const std::string& program, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& env_changes,
    std::optional<std::string> stdin_text, std::chrono::milliseconds timeout,
    std::optional<std::filesystem::path> cwd, std::optional<platform::Environment> base) {
    using std::chrono::milliseconds;
    using std::chrono::steady_clock;

    platform::Command command;
    command.program = program;
    command.args = args;
    for (const auto& [name, value] : env_changes) command.env.push_back({name, value});
    command.base = std::move(base);
    command.cwd = std::move(cwd);
    command.in = stdin_text ? platform::Stdio::pipe() : platform::Stdio::null();
    command.out = platform::Stdio::pipe();
    command.err = platform::Stdio::pipe();

    RunResult result;
    auto child = platform::spawn(std::move(command));
    if (!child) {
        result.err = child.error();
        return result;
    }
    UniqueFd in = child->take_stdin();
    UniqueFd out = child->take_stdout();
    UniqueFd err = child->take_stderr();
    set_nonblocking(in);
    set_nonblocking(out);
    set_nonblocking(err);

    const std::string input = stdin_text.value_or("");
    std::size_t written = 0;
    // An empty text still got a pipe. It is closed at once, or the program would wait for an end
    // of file that does not come and `in` would keep the loop going.
    if (input.empty()) in.reset();

    // The deadline is fixed once, so the loop and the final wait share one budget. The floor of
    // zero matters because poll takes a negative timeout as no limit.
    const auto deadline = steady_clock::now() + timeout;
    const auto remaining = [&] {
        return std::max(std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()),
                        milliseconds(0));
    };

    while (in || out || err) {
        // The program may be gone while something it started still holds the
        // pipes: take what it wrote and stop there.
        if (auto status = child->try_wait(); !status || status->has_value()) break;
        if (remaining().count() == 0) break;

        pollfd fds[3];
        nfds_t count = 0;
        if (in) fds[count++] = {in.get(), POLLOUT, 0};
        if (out) fds[count++] = {out.get(), POLLIN, 0};
        if (err) fds[count++] = {err.get(), POLLIN, 0};
        // Short rounds, so that the end of the program itself is noticed.
        const auto round = std::min(remaining(), milliseconds(20));
        if (::poll(fds, count, static_cast<int>(round.count())) <= 0) continue;

        for (nfds_t i = 0; i < count; ++i) {
            // POLLHUP and POLLERR are reported unasked, so any nonzero revents is acted on: the
            // read or write then meets the end or the error and closes the descriptor.
            if (fds[i].revents == 0) continue;
            if (in && fds[i].fd == in.get()) {
                const ssize_t n = write_without_sigpipe(in.get(), input.data() + written,
                                                        input.size() - written);
                if (n > 0) written += static_cast<std::size_t>(n);
                // EAGAIN and EINTR keep the pipe and the offset for the next round. Another
                // failure, such as EPIPE from a program that stopped reading, drops the rest of
                // the input without failing the run.
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
                    in.reset();
                }
            } else if (out && fds[i].fd == out.get()) {
                read_available(out, result.out);
            } else if (err && fds[i].fd == err.get()) {
                read_available(err, result.err);
            }
        }
    }
    in.reset();

    std::optional<platform::ExitStatus> status;
    // A program may close its outputs and run on, so what remains of the budget is spent here.
    if (auto waited = child->wait_for(remaining()); waited) status = *waited;
    if (!status) {
        result.timed_out = true;
        child->kill();
        // Waiting after the kill collects a status, so a run that timed out can report its exit
        // code and signal too.
        if (auto killed = child->wait(); killed) status = *killed;
    }
    // Output written after the last round is still in the pipes. The reads return at EAGAIN when a
    // descendant keeps a write end open.
    read_available(out, result.out);
    read_available(err, result.err);
    if (status) {
        result.exit_code = status->code;
        result.signal = status->signal;
    }
    return result;
}

void end_process_group(platform::Child& child, std::chrono::milliseconds grace) {
    // As a target of kill(), a pid of zero or below means a group of processes instead of one, so
    // such a child is left alone.
    if (child.pid() <= 0) return;
    (void)child.end_group(grace);
}

bool process_alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    // The command name stands in parentheses and may hold a `)` itself, so the last one is
    // searched for. In `42 (a) b) S 1` it is at index 8, and the state `S` at 8 + 2 = 10.
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

std::vector<std::string> mapped_lines_naming(const std::string& process,
                                             std::initializer_list<std::string_view> names) {
    std::ifstream maps("/proc/" + process + "/maps");
    std::vector<std::string> found;
    for (std::string line; std::getline(maps, line);) {
        for (const auto name : names) {
            if (line.find(name) != std::string::npos) found.push_back(line);
        }
    }
    return found;
}

}  // namespace corvane::test
