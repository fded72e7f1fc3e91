#pragma once
// Child processes: posix_spawn with an explicit environment, close-on-exec
// pipes, the child in its own session, and a bare program name looked up in
// the child's own PATH.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/environment.h"
#include "platform/fd.h"

namespace corvane::platform {

// One environment change of a command: a value to set, or a removal.
struct EnvChange {
    std::string name;
    std::optional<std::string> value;  // none removes the variable
};

// Where a standard stream of the child goes.
struct Stdio {
    enum class Kind { Inherit, Null, Pipe, Fd };
    Kind kind = Kind::Inherit;
    int fd = -1;  // for Kind::Fd: borrowed; the caller keeps it open until spawn returns

    static Stdio inherit() { return {}; }
    static Stdio null() { return {Kind::Null, -1}; }
    static Stdio pipe() { return {Kind::Pipe, -1}; }
    static Stdio file(int fd) { return {Kind::Fd, fd}; }
};

struct Command {
    std::string program;            // a path, or a bare name searched in the child's PATH
    std::optional<std::string> arg0;  // the name the child is given; none = `program`
    std::vector<std::string> args;  // without the program name
    std::vector<EnvChange> env;     // applied in order over the base environment
    std::optional<Environment> base;  // the inherited environment; none = this process's, at spawn
    std::optional<std::filesystem::path> cwd;
    Stdio in = Stdio::inherit();
    Stdio out = Stdio::inherit();
    Stdio err = Stdio::inherit();
    bool new_session = true;  // setsid: no controlling terminal, own process group

    // Records a setting or a removal; a later change of the same name wins.
    void set_env(std::string name, std::string value);
    void remove_env(std::string name);
};

// The environment the child of `command` will receive.
Environment effective_environment(const Command& command);

struct ExitStatus {
    int code = 0;                 // the exit code, or 128 + signal when killed
    std::optional<int> signal;    // set when a signal ended the child
    [[nodiscard]] bool success() const { return !signal && code == 0; }
};

class Child {
public:
    Child() = default;
    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Does not wait or kill: a dropped child that has not been waited for is
    // reaped in the background so it never stays a zombie.
    ~Child();

    [[nodiscard]] pid_t pid() const { return pid_; }
    // True when the child leads its own session and process group.
    [[nodiscard]] bool own_group() const { return own_group_; }

    // The parent's ends of the pipes asked for; each can be taken once.
    UniqueFd take_stdin() { return std::move(stdin_); }
    UniqueFd take_stdout() { return std::move(stdout_); }
    UniqueFd take_stderr() { return std::move(stderr_); }
    UniqueFd& stdin_fd() { return stdin_; }

    // None while the child runs.
    Result<std::optional<ExitStatus>> try_wait();
    Result<ExitStatus> wait();
    // Waits at most `timeout`; none when the child still runs.
    Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds timeout);
    // SIGKILL to the child (and its process group when it has its own session).
    Status kill();
    // Whether the child has ended, looked at without reaping it: until it is
    // reaped its pid (and its group's id) cannot name another process.
    [[nodiscard]] bool ended_unreaped() const;
    // Ends the child as the end of a session does: SIGTERM to it (to its
    // process group when it has its own session), then, once it has ended or
    // `grace` has passed, SIGKILL to what is left, before it is reaped (so
    // that the group's id still names its group); then reaps it.
    Result<ExitStatus> end_group(std::chrono::milliseconds grace);

private:
    friend Result<Child> spawn(Command command);
    pid_t pid_ = -1;
    bool own_group_ = false;
    std::optional<ExitStatus> status_;
    UniqueFd stdin_, stdout_, stderr_;
};

// SIGKILL to a child of this process that has not been reaped yet (and to its
// process group when `own_group`). The caller makes sure that the child is not
// reaped meanwhile: once it is, the id may name another process.
Status kill_unreaped(pid_t pid, bool own_group);

// A process descriptor of `pid` (pidfd_open): readable once that process has
// ended. None where the kernel gives none.
UniqueFd open_process_fd(pid_t pid);

// Starts the command. The error text is the system's message (strerror), for
// example when the program cannot be found or executed.
Result<Child> spawn(Command command);

// Resolves a bare program name against a PATH value; a name with a slash is
// returned unchanged. None when no executable regular file is found.
std::optional<std::string> find_in_path(const std::string& program, std::optional<std::string> path);

}  // namespace corvane::platform
