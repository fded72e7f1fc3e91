/*
 * Answers questions about processes from the text files under /proc, read afresh on each call. The
 * stat file gives name, state, parent and group, and the searches filter the list of living
 * processes built from it. A process can end between two reads, so a stat file that cannot be read
 * counts as a process that is gone. Results are snapshots: a pid may be out of date by the time
 * the caller uses it.
 */
#include "support/process_table.h"

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace corvane::test {

namespace {

std::optional<ProcessInfo> read_process(const std::filesystem::path& folder) {
    std::ifstream stat(folder / "stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    // pid (name) state parent group ...; the name may hold spaces and parentheses.
    const auto open = line.find('(');
    // The last parenthesis ends the name, since the fields after it hold none. For `42 (a) b) S 1
    // 42` the name is `a) b` and the rest starts at `S`.
    const auto close = line.rfind(')');
    // The last test keeps substr(close + 2) below from throwing on a line cut off after the name.
    if (open == std::string::npos || close == std::string::npos || close + 2 > line.size()) {
        return std::nullopt;
    }
    ProcessInfo info;
    info.pid = static_cast<pid_t>(std::atoi(line.c_str()));
    info.name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    rest >> info.state >> info.parent >> info.group;
    if (!rest) return std::nullopt;
    return info;
}

}  // namespace

// 0 is also the true parent of process 1, so it does not by itself prove that a process is gone.
pid_t parent_of(pid_t pid) {
    const auto info = read_process("/proc/" + std::to_string(pid));
    return info ? info->parent : 0;
}

char process_state(pid_t pid) {
    const auto info = read_process("/proc/" + std::to_string(pid));
    return info ? info->state : 0;
}

std::vector<std::string> thread_names(pid_t pid) {
    std::vector<std::string> names;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    // With the error argument a missing folder gives an empty range instead of an exception, so a
    // process that is gone has no names.
    for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        if (std::getline(comm, name)) names.push_back(name);
    }
    return names;
}

std::vector<ProcessInfo> living_processes() {
    std::vector<ProcessInfo> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        // /proc also holds entries such as `meminfo` and `self`; process folders have names of
        // digits only.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (auto info = read_process(entry.path()); info && info->state != 'Z') {
            found.push_back(std::move(*info));
        }
    }
    return found;
}

// The order is that of the /proc listing, not of age. The kernel cuts a program's name to 15
// bytes, so a longer prefix does not find it.
pid_t child_named(pid_t parent, std::string_view prefix) {
    for (const auto& process : living_processes()) {
        if (process.parent == parent && process.name.starts_with(prefix)) return process.pid;
    }
    return 0;
}

std::vector<ProcessInfo> processes_started_with(std::string_view entry) {
    std::vector<ProcessInfo> found;
    for (auto& process : living_processes()) {
        std::ifstream in("/proc/" + std::to_string(process.pid) + "/environ", std::ios::binary);
        // Entries are separated by null bytes, so the file is read whole and not by lines. It
        // stays empty when it may not be read, and the process is then left out.
        const std::string environ{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
        std::size_t start = 0;
        while (start < environ.size()) {
            const auto end = environ.find('\0', start);
            const std::string_view item(environ.data() + start,
                                        (end == std::string::npos ? environ.size() : end) - start);
            // The whole entry must be equal: `A=1` does not match `A=12`.
            if (item == entry) {
                // The process is moved from here, so the loop has to end before anything uses it
                // again.
                found.push_back(std::move(process));
                break;
            }
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    return found;
}

std::string held_ending_signals(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    unsigned long long blocked = 0;
    unsigned long long ignored = 0;
    for (std::string line; std::getline(in, line);) {
        // The label is 7 characters long; stoull skips the tab after it and reads the mask as
        // hexadecimal.
        if (line.starts_with("SigBlk:")) blocked = std::stoull(line.substr(7), nullptr, 16);
        if (line.starts_with("SigIgn:")) ignored = std::stoull(line.substr(7), nullptr, 16);
    }
    std::string held;
    for (const auto& [number, name] :
         {std::pair{SIGHUP, "SIGHUP"}, std::pair{SIGINT, "SIGINT"}, std::pair{SIGTERM, "SIGTERM"}}) {
        // Signal n is bit n - 1. A SigBlk of 4001 has bits 0 and 14 set, which are signals 1 and
        // 15, and gives "SIGHUP blocked, SIGTERM blocked".
        const unsigned long long bit = 1ULL << (number - 1);
        for (const auto& [mask, how] : {std::pair{blocked, " blocked"}, std::pair{ignored, " ignored"}}) {
            if ((mask & bit) == 0) continue;
            if (!held.empty()) held += ", ";
            held += std::string(name) + how;
        }
    }
    return held;
}

}  // namespace corvane::test
