#pragma once
// Where things are: the running executable, the user's folders.
#include <filesystem>
#include <optional>

#include "common/result.h"
#include "platform/environment.h"

namespace corvane::platform {

// The running executable's path (/proc/self/exe); the error is the system's message.
Result<std::filesystem::path> executable_path();

// The folder holding `executable`; none when it has no parent.
std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& executable);

// A folder named by a variable: its value when that is an absolute path;
// none when unset, empty or relative (such a value would name a folder that
// moves with the working folder).
std::optional<std::string> absolute_path_value(std::optional<std::string> value);

// $HOME when it is an absolute path.
std::optional<std::string> home_folder(const Environment& env);

// An XDG base folder: $`variable` when it is an absolute path (the XDG rules
// ignore a relative one), else $HOME/`fallback`; none when neither is usable.
std::optional<std::filesystem::path> xdg_base_folder(const Environment& env,
                                                     std::string_view variable,
                                                     std::string_view fallback);

// $XDG_CONFIG_HOME, else $HOME/.config; none when neither is usable.
std::optional<std::filesystem::path> config_home(const Environment& env);

}  // namespace corvane::platform
