#pragma once
// The machine's processes as /proc shows them, for tests that look at what a
// program left running or how its processes take signals.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::test {

struct ProcessInfo {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    char state = 0;
    std::string name;  // the kernel's name, at most 15 bytes
};

// The parent of process `pid`; 0 when it is gone.
pid_t parent_of(pid_t pid);

// The state of process `pid` as the kernel gives it ('S', 'R', 'T' for
// stopped, 'Z'...); 0 when it is gone.
char process_state(pid_t pid);

// The names of the threads of process `pid`.
std::vector<std::string> thread_names(pid_t pid);

// Every process that lives (zombies waiting for their reaper left out).
std::vector<ProcessInfo> living_processes();

// The first living child of `parent` whose name starts with `prefix`; 0 if none.
pid_t child_named(pid_t parent, std::string_view prefix);

// The living processes whose environment, as they were started, holds
// `entry` ("NAME=value").
std::vector<ProcessInfo> processes_started_with(std::string_view entry);

// Which of SIGHUP, SIGINT and SIGTERM the process blocks or ignores, as
// "SIGHUP blocked, SIGTERM ignored"; empty when none (or it is gone).
std::string held_ending_signals(pid_t pid);

}  // namespace corvane::test
