#include "framework/gtk/web_data.h"

#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/paths.h"

namespace corvane::fw::gtk {

namespace {

struct ProcessInfo {
    pid_t parent = 0;
    std::string name;
    char state = 0;
};

// From /proc/<pid>/stat: "pid (name) state ppid ...".
std::optional<ProcessInfo> process_info(const std::filesystem::path& stat) {
    std::ifstream file(stat);
    std::string text;
    if (!std::getline(file, text)) return std::nullopt;
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return std::nullopt;
    }
    const std::string name = text.substr(open + 1, close - open - 1);
    // After ") " come the state and the parent's pid.
    const auto rest = text.substr(close + 1);
    char state = 0;
    long parent = 0;
    if (std::sscanf(rest.c_str(), " %c %ld", &state, &parent) != 2) return std::nullopt;
    return ProcessInfo{static_cast<pid_t>(parent), name, state};
}

}  // namespace

std::optional<WebDataDirs> web_data_dirs(const platform::Environment& env,
                                         std::string_view identifier) {
    auto data = platform::xdg_base_folder(env, "XDG_DATA_HOME", ".local/share");
    auto cache = platform::xdg_base_folder(env, "XDG_CACHE_HOME", ".cache");
    if (!data || !cache) return std::nullopt;
    return WebDataDirs{*data / identifier, *cache / identifier};
}

std::vector<pid_t> web_helpers() {
    const pid_t self = getpid();
    std::vector<pid_t> helpers;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto process = process_info(entry.path() / "stat");
        if (!process || process->parent != self || process->state == 'Z') continue;
        // The kernel cuts names to 15 bytes: "WebKitWebProces", "WebKitNetworkPr".
        if (process->name.starts_with("WebKit")) helpers.push_back(std::stoi(name));
    }
    return helpers;
}

bool web_helpers_running() { return !web_helpers().empty(); }

// SIGKILL: helpers that outlived the grace period are past asking.
void end_web_helpers() {
    for (const pid_t helper : web_helpers()) ::kill(helper, SIGKILL);
}

bool wait_for_web_helpers(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (web_helpers_running()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Lets the engine see its helpers' connections close and reap them;
        // a source that is always ready cannot hold the wait past its limit.
        while (std::chrono::steady_clock::now() < deadline &&
               g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(10 * 1000);
    }
    return true;
}

}  // namespace corvane::fw::gtk
