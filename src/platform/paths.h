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

// $HOME when it is an absolute path; none otherwise: an empty or relative
// HOME would name a folder that moves with the working folder.
std::optional<std::string> home_folder(const Environment& env);

// $XDG_CONFIG_HOME, else $HOME/.config; none when neither is usable.
std::optional<std::filesystem::path> config_home(const Environment& env);

}  // namespace corvane::platform
