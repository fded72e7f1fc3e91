#pragma once
// Runs a program to its end for a test: feeds its standard input, collects
// both outputs, and kills it (with its process group) when it outlives the
// timeout.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/environment.h"
#include "platform/process.h"

namespace corvane::test {

struct RunResult {
    int exit_code = -1;         // 128 + signal when killed; -1 when it could not start
    std::optional<int> signal;
    std::string out, err;       // when it could not start, err holds the reason
    bool timed_out = false;
};

// `env_changes` are applied in order over `base` (this process's environment
// when none); a change without a value removes the variable. Without
// `stdin_text` the program reads /dev/null.
RunResult run_program(
    const std::string& program, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& env_changes = {},
    std::optional<std::string> stdin_text = std::nullopt,
    std::chrono::milliseconds timeout = std::chrono::seconds(30),
    std::optional<std::filesystem::path> cwd = {},
    std::optional<corvane::platform::Environment> base = {});

// Ends `child`, which leads a process group of its own, as the end of a
// session does: SIGTERM to the group, then SIGKILL to what is left of it once
// the child has ended or `grace` has passed; then reaps the child. (A bus
// daemon ended so removes its socket.)
void end_process_group(corvane::platform::Child& child,
                       std::chrono::milliseconds grace = std::chrono::seconds(5));

// Whether the process lives: neither gone nor a zombie waiting for its reaper.
bool process_alive(pid_t pid);

// The lines of a process's memory map (/proc/<process>/maps; "self" for this
// one) that hold one of `names`.
std::vector<std::string> mapped_lines_naming(const std::string& process,
                                             std::initializer_list<std::string_view> names);

}  // namespace corvane::test
