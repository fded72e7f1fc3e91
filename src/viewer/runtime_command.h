#pragma once
// Which program serves the viewer: a development runtime named by CORVANE_BIN,
// or the runtime installed beside the executable.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace corvane::viewer {

// The error of a missing installed runtime, also shown by the watcher.
inline constexpr std::string_view kRuntimeMissingMessage =
    "Corvane's bundled runtime is missing. Reinstall the complete app, or set CORVANE_BIN for "
    "source development.";

struct RuntimeCommand {
    std::filesystem::path program;
    std::vector<std::filesystem::path> args;  // empty, or the viewer script
    bool installed = false;                   // the runtime installed with the app is used
};

// The three files of the installed runtime.
struct InstalledRuntimePaths {
    std::filesystem::path program;   // <executable folder>/corvane-node
    std::filesystem::path script;    // <resource folder>/runtime/corvane/bin/corvane.js
    std::filesystem::path manifest;  // <resource folder>/runtime/manifest.json
};

InstalledRuntimePaths installed_runtime_paths(const std::filesystem::path& resource_folder,
                                              const std::filesystem::path& executable_folder);

// Each of the three must be a regular file (links followed); the error is
// kRuntimeMissingMessage whichever one is missing.
Status check_installed_runtime(const InstalledRuntimePaths& paths);

// `corvane_bin` is the raw value of CORVANE_BIN (empty counts as unset). A
// value whose file name ends in ".js" is run by `node` from the child's PATH;
// any other value is the program itself. Without it the installed runtime is
// checked and used.
Result<RuntimeCommand> resolve_viewer_runtime_command(
    const std::filesystem::path& resource_folder, const std::filesystem::path& executable_folder,
    const std::optional<std::string>& corvane_bin);

}  // namespace corvane::viewer
