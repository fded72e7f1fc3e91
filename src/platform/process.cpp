/*
 * Starts child processes with posix_spawn and follows them until they are reaped. A Command
 * collects the program, its arguments, streams and environment changes; spawn turns these into
 * file actions, attributes and argument arrays, and hands the pid and the parent's pipe ends to a
 * Child. From then on the Child's state turns on status_: while it is empty the pid is still held
 * for this child and may be signalled, and once a wait has filled it, later calls answer from it
 * and send nothing. A Child dropped before that is reaped in the background, not killed.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace corvane::platform {

namespace {

std::string error_text(int err) { return std::strerror(err); }

// Keeps the place of the first change for a name and drops later ones. With A=1, B=2, A=3 in the
// list, setting A to 4 leaves A=4, B=2. No value stands for removing the variable.
void record_change(std::vector<EnvChange>& changes, std::string name,
                   std::optional<std::string> value) {
    auto first = std::find_if(changes.begin(), changes.end(),
                              [&](const EnvChange& c) { return c.name == name; });
    if (first == changes.end()) {
        changes.push_back({std::move(name), std::move(value)});
        return;
    }
    first->value = std::move(value);
    // The comparison still needs `name` here; it is moved from only in the branch that has
    // returned.
    changes.erase(std::remove_if(std::next(first), changes.end(),
                                 [&](const EnvChange& c) { return c.name == name; }),
                  changes.end());
}

bool is_executable_file(const std::string& path) {
    struct stat st{};
    // A folder with search permission passes access as well, so the type is checked too. stat
    // follows links, so a link to a program counts.
    return ::access(path.c_str(), X_OK) == 0 && ::stat(path.c_str(), &st) == 0 &&
           S_ISREG(st.st_mode);
}

// Looks `program` up in `path`. Relative entries are checked against `cwd`
// (the child's working folder) when one is given, but returned relative, so
// that the child, which changes folder before it executes, finds the same file.
std::optional<std::string> search_path(const std::string& program,
                                       const std::optional<std::string>& path,
                                       const std::optional<std::filesystem::path>& cwd) {
    if (program.empty()) return std::nullopt;
    // A name with a slash bypasses the search and is not checked here; if it does not exist,
    // posix_spawn reports that.
    if (program.find('/') != std::string::npos) return program;
    if (!path) return std::nullopt;
    // "/usr/bin::tools" is tried as /usr/bin, then ".", then tools, and the first executable match
    // wins. An empty but set path is one empty entry, so it means the current folder, while an
    // unset one finds nothing.
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path->find(':', start);
        const std::string dir =
            path->substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty entry is the current folder.
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        // With `cwd` /srv and the entry tools, the file checked is /srv/tools/x but the name
        // returned is tools/x.
        const std::string probe =
            (cwd && candidate.front() != '/') ? (*cwd / candidate).string() : candidate;
        if (is_executable_file(probe)) return candidate;
        if (end == std::string::npos) return std::nullopt;
        start = end + 1;
    }
}

// The code follows the shell's convention: death by SIGKILL (9) gives 137 with signal 9. A child
// that itself exits with 137 gives the same code but no signal, so only the second field tells the
// two apart.
ExitStatus decode_status(int raw) {
    if (WIFSIGNALED(raw)) {
        const int sig = WTERMSIG(raw);
        return {128 + sig, sig};
    }
    return {WEXITSTATUS(raw), std::nullopt};
}

// Moves a descriptor to 3 or above (close-on-exec), so that the child's dup2
// onto 0, 1 and 2 never overwrites a source it still needs.
Status raise_fd(UniqueFd& fd) {
    // When this process runs with 1 closed, a new pipe end may get that number. If it were the
    // source for stderr, the dup2 for stdout would overwrite it first.
    if (fd.get() >= 3) return {};
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return fail(error_text(errno));
    fd.reset(moved);
    return {};
}

// Waits for the child in the background so it does not stay a zombie.
void reap_in_background(pid_t pid) {
    try {
        // The thread takes a copy of the pid because the Child that held it may be gone before the
        // wait ends. Being detached, it lets a Child be destroyed without waiting for a process
        // that runs on.
        std::thread([pid] {
            int raw = 0;
            while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
        // No thread to be had: the best left is a reap that may come too early.
        int raw = 0;
        ::waitpid(pid, &raw, WNOHANG);
    }
}

// Releases the action list on each early return of spawn. Copying is ruled out because two owners
// would destroy the same list twice.
struct FileActions {
    posix_spawn_file_actions_t value;
    FileActions() { posix_spawn_file_actions_init(&value); }
    ~FileActions() { posix_spawn_file_actions_destroy(&value); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
};

struct Attributes {
    posix_spawnattr_t value;
    Attributes() { posix_spawnattr_init(&value); }
    ~Attributes() { posix_spawnattr_destroy(&value); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

}  // namespace

// An empty string is recorded as a value, which is not the same as remove_env's missing value.
void Command::set_env(std::string name, std::string value) {
    record_change(env, std::move(name), std::move(value));
}

void Command::remove_env(std::string name) {
    record_change(env, std::move(name), std::nullopt);
}

// When the command has a base, this process's own environment plays no part. Changes are applied
// in list order, so if a name was put in twice by hand the later one wins.
Environment effective_environment(const Command& command) {
    Environment result = command.base ? *command.base : Environment::current();
    for (const auto& change : command.env) {
        if (change.value) {
            result.set(change.name, *change.value);
        } else {
            result.remove(change.name);
        }
    }
    return result;
}

// With no child folder given, relative entries are checked against this process's working folder.
std::optional<std::string> find_in_path(const std::string& program,
                                        std::optional<std::string> path) {
    return search_path(program, path, std::nullopt);
}

// The command is taken by value because the argument array points into its strings. A failure at
// any step before posix_spawn leaves no child behind, and the descriptors opened so far close with
// their owners.
Result<Child> spawn(Command command) {
    const Environment env = effective_environment(command);
    // The search uses the PATH the child will get, so a change of PATH in the command also decides
    // which program is started.
    const auto program = search_path(command.program, env.get("PATH"), command.cwd);
    if (!program) return fail(error_text(ENOENT));

    // Every descriptor made here is close-on-exec from birth, so a child
    // started at the same time by another thread cannot inherit it.
    UniqueFd null_fd;
    // These close in this process when spawn returns. If the write end of an output pipe stayed
    // open here, reading that pipe would never reach its end, even after the child had gone.
    UniqueFd child_ends[3];
    UniqueFd parent_ends[3];
    const Stdio* streams[3] = {&command.in, &command.out, &command.err};
    for (int i = 0; i < 3; ++i) {
        const Stdio& stdio = *streams[i];
        switch (stdio.kind) {
        case Stdio::Kind::Inherit:
            break;
        case Stdio::Kind::Null:
            // One descriptor, open for reading and writing, serves all the streams set to Null.
            if (!null_fd) {
                null_fd.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
                if (!null_fd) return fail(error_text(errno));
                if (auto raised = raise_fd(null_fd); !raised) return fail(raised.error());
            }
            break;
        case Stdio::Kind::Pipe: {
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) != 0) return fail(error_text(errno));
            UniqueFd read_end(ends[0]);
            UniqueFd write_end(ends[1]);
            if (auto raised = raise_fd(read_end); !raised) return fail(raised.error());
            if (auto raised = raise_fd(write_end); !raised) return fail(raised.error());
            // The child reads from stream 0 and writes to 1 and 2, so the ends swap roles for
            // stdin.
            child_ends[i] = std::move(i == 0 ? read_end : write_end);
            parent_ends[i] = std::move(i == 0 ? write_end : read_end);
            break;
        }
        case Stdio::Kind::Fd: {
            // A duplicate is used, so the caller's descriptor stays open and remains the caller's.
            // It is placed at 3 or above for the same reason as in raise_fd.
            const int copy = stdio.fd < 0 ? -1 : ::fcntl(stdio.fd, F_DUPFD_CLOEXEC, 3);
            if (copy < 0) return fail(error_text(stdio.fd < 0 ? EBADF : errno));
            child_ends[i].reset(copy);
            break;
        }
        }
    }

    // The child carries out the actions in the order they are added: copy the streams, close
    // everything from 3 up, change folder. Closing before the copies would take away their
    // sources.
    FileActions actions;
    for (int i = 0; i < 3; ++i) {
        const int source =
            streams[i]->kind == Stdio::Kind::Null ? null_fd.get() : child_ends[i].get();
        // An inherited stream has no source and keeps whatever this process has at that number.
        if (source < 0) continue;
        // The copy made by dup2 does not carry close-on-exec, so 0, 1 and 2 survive the exec
        // although their sources do not.
        if (const int rc = posix_spawn_file_actions_adddup2(&actions.value, source, i); rc != 0) {
            return fail(error_text(rc));
        }
    }
    // Nothing but the three streams reaches the child, not even descriptors
    // this process inherited without close-on-exec.
    if (const int rc = posix_spawn_file_actions_addclosefrom_np(&actions.value, 3); rc != 0) {
        return fail(error_text(rc));
    }
    if (command.cwd) {
        // Only the child changes folder; this process's working folder, which all its threads
        // share, stays as it is.
        const int rc = posix_spawn_file_actions_addchdir_np(&actions.value, command.cwd->c_str());
        if (rc != 0) return fail(error_text(rc));
    }

    // The child starts with no blocked signals and default dispositions: a
    // shell that ignores SIGPIPE must not pass that on.
    Attributes attributes;
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t all;
    sigfillset(&all);
    // The system does not let the disposition of these two be changed, so they are left out of the
    // set.
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    // The mask and default set given below take effect only because these flags ask for them.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // A new session also makes the child the leader of a process group whose number is its pid.
    // Signals sent to -pid later depend on this.
    if (command.new_session) flags |= POSIX_SPAWN_SETSID;
    if (const int rc = posix_spawnattr_setflags(&attributes.value, flags); rc != 0) {
        return fail(error_text(rc));
    }
    posix_spawnattr_setsigmask(&attributes.value, &empty);
    posix_spawnattr_setsigdefault(&attributes.value, &all);

    std::vector<char*> argv;
    argv.reserve(command.args.size() + 2);
    // The child sees arg0, or the program name as it was given, while the file executed is the
    // path found by the search. The pointers stay valid because the strings are not changed before
    // the spawn.
    argv.push_back(command.arg0 ? command.arg0->data() : command.program.data());
    for (auto& arg : command.args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // These strings back the pointers in envp and must live until posix_spawn has returned.
    std::vector<std::string> entries = env.to_entries();
    std::vector<char*> envp;
    envp.reserve(entries.size() + 1);
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program->c_str(), &actions.value, &attributes.value,
                                 argv.data(), envp.data());
    // posix_spawn returns its error instead of setting errno.
    if (rc != 0) return fail(error_text(rc));

    Child child;
    child.pid_ = pid;
    child.own_group_ = command.new_session;
    child.stdin_ = std::move(parent_ends[0]);
    child.stdout_ = std::move(parent_ends[1]);
    child.stderr_ = std::move(parent_ends[2]);
    return child;
}

// The source is left with pid -1 and no status, so its destructor reaps nothing and its waits give
// ECHILD.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      own_group_(other.own_group_),
      status_(std::exchange(other.status_, std::nullopt)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this == &other) return *this;
    // The child held until now is handed over before its pid is overwritten, or nobody would ever
    // reap it.
    if (pid_ > 0 && !status_) reap_in_background(pid_);
    pid_ = std::exchange(other.pid_, -1);
    own_group_ = other.own_group_;
    status_ = std::exchange(other.status_, std::nullopt);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
    return *this;
}

Child::~Child() {
    if (pid_ > 0 && !status_) reap_in_background(pid_);
}

Result<std::optional<ExitStatus>> Child::try_wait() {
    // A child can be reaped only once, so a second waitpid would fail; the stored status lets any
    // wait be repeated.
    if (status_) return status_;
    if (pid_ <= 0) return fail(error_text(ECHILD));
    int raw = 0;
    pid_t got;
    do {
        got = ::waitpid(pid_, &raw, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return fail(error_text(errno));
    // Zero means the child is still running: an empty result, not an error.
    if (got == 0) return std::optional<ExitStatus>();
    status_ = decode_status(raw);
    return status_;
}

// Blocks without a bound and does not touch the pipes. A child that fills an output pipe nobody
// reads, or waits for the end of its stdin while stdin_ is open, never ends, and neither does this
// call.
Result<ExitStatus> Child::wait() {
    if (status_) return *status_;
    if (pid_ <= 0) return fail(error_text(ECHILD));
    int raw = 0;
    pid_t got;
    do {
        got = ::waitpid(pid_, &raw, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return fail(error_text(errno));
    status_ = decode_status(raw);
    return *status_;
}

Result<std::optional<ExitStatus>> Child::wait_for(std::chrono::milliseconds timeout) {
    using std::chrono::steady_clock;
    auto first = try_wait();
    // A failure, a child that has already ended and a timeout of zero or less are all settled by
    // this single look.
    if (!first || first->has_value() || timeout <= std::chrono::milliseconds(0)) return first;

    const auto deadline = steady_clock::now() + timeout;
    // Never below zero, since poll would take a negative timeout as no limit. Whole milliseconds
    // are counted, so the last fraction of one reads as no time left.
    const auto remaining = [&] {
        return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - steady_clock::now()),
                        std::chrono::milliseconds(0));
    };

    // A process descriptor becomes readable when the child ends.
    UniqueFd pidfd = open_process_fd(pid_);
    if (pidfd) {
        while (true) {
            pollfd entry{pidfd.get(), POLLIN, 0};
            const auto wait_ms = std::min<long long>(remaining().count(), 1 << 30);
            const int ready = ::poll(&entry, 1, static_cast<int>(wait_ms));
            if (ready < 0 && errno != EINTR) return fail(error_text(errno));
            // A positive result means the child has ended, and an interrupted poll also leads to a
            // harmless look. When time runs out there is one last look, so a child that ended just
            // then is still reported.
            if (ready != 0 || remaining().count() == 0) {
                auto polled = try_wait();
                if (!polled || polled->has_value() || remaining().count() == 0) return polled;
            }
        }
    }

    // Kernels without process descriptors: look again after short sleeps.
    auto pause = std::chrono::milliseconds(1);
    // The pauses run 1, 2, 4, 8, 16, 32 and then 50 ms, each cut to the time left. Looking comes
    // before sleeping, so the last sleep is followed by one more look.
    while (true) {
        auto polled = try_wait();
        if (!polled || polled->has_value()) return polled;
        const auto left = remaining();
        if (left.count() == 0) return polled;
        std::this_thread::sleep_for(std::min(pause, left));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

// Only sends the signal: the child still has to be waited for. After reaping it does nothing,
// because the number may by then belong to another process.
Status Child::kill() {
    if (status_) return {};
    if (pid_ <= 0) return fail(error_text(ECHILD));
    return kill_unreaped(pid_, own_group_);
}

bool Child::ended_unreaped() const {
    if (status_) return true;
    siginfo_t info{};
    // WNOWAIT leaves the ended child unreaped, so its pid stays reserved. si_pid starts at 0 and
    // remains 0 while the child runs. A failed call counts as ended, which keeps end_group from
    // waiting on it.
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
           info.si_pid != 0;
}

// Asks with SIGTERM, waits up to `grace`, then kills and reaps. Reaping must come last, so the
// loop uses ended_unreaped and not try_wait, which would give up the pid before the SIGKILL. That
// signal is sent even if the child ended in time, since others in its group may have ignored the
// SIGTERM. A child already reaped only gives its status, and its group gets no signal.
Result<ExitStatus> Child::end_group(std::chrono::milliseconds grace) {
    if (status_) return *status_;
    if (pid_ <= 0) return fail(error_text(ECHILD));
    // Until it is reaped the pid cannot be reused, so the signals reach ours.
    ::kill(own_group_ ? -pid_ : pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    const UniqueFd pidfd = open_process_fd(pid_);
    while (!ended_unreaped()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // With a grace of zero the SIGKILL follows the SIGTERM at once.
        if (left.count() <= 0) break;
        if (pidfd) {
            pollfd entry{pidfd.get(), POLLIN, 0};
            (void)::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(20)));
        }
    }
    (void)kill_unreaped(pid_, own_group_);
    return wait();
}

UniqueFd open_process_fd(pid_t pid) {
    // Where the kernel lacks this call the result is -1, and the users of the descriptor turn to
    // short sleeps.
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

Status kill_unreaped(pid_t pid, bool own_group) {
    // Zero or a negative number must not get through: kill would take 0 as this process's own
    // group and -1 as every process it may signal.
    if (pid <= 0) return fail(error_text(ESRCH));
    // Until it is reaped the pid cannot be reused, so both signals reach ours.
    if (own_group && ::kill(-pid, SIGKILL) != 0 && errno != ESRCH) {
        return fail(error_text(errno));
    }
    // Sent even after the group signal; a second SIGKILL changes nothing. ESRCH counts as success
    // in both calls, because a process that is gone needs no killing.
    if (::kill(pid, SIGKILL) != 0 && errno != ESRCH) return fail(error_text(errno));
    return {};
}

}  // namespace corvane::platform
