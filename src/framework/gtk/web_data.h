#pragma once
// Where the web engine keeps its data, and waiting for its helper
// processes to end.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/environment.h"

namespace corvane::fw::gtk {

struct WebDataDirs {
    std::filesystem::path data;   // $XDG_DATA_HOME (else ~/.local/share) / identifier
    std::filesystem::path cache;  // $XDG_CACHE_HOME (else ~/.cache) / identifier
};

// None when neither the XDG variable nor HOME gives an absolute folder.
std::optional<WebDataDirs> web_data_dirs(const platform::Environment& env,
                                         std::string_view identifier);

// The children of this process that are the web engine's helpers (its web,
// network or GPU processes), and whether there is one.
std::vector<pid_t> web_helpers();
bool web_helpers_running();

// Ends each of them (SIGKILL).
void end_web_helpers();

// Runs the main context until the web engine's helpers have ended, at most
// `limit`; true when they have.
bool wait_for_web_helpers(std::chrono::milliseconds limit);

}  // namespace corvane::fw::gtk
