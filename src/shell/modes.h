#pragma once
// The program's three modes, chosen by the first argument after the program name.
#include <string>
#include <vector>

namespace corvane::shell {

enum class Mode { Windowed, Watcher, Notify };

// Only the first argument is looked at; it must match exactly, and a first
// argument that is not valid UTF-8 is never a switch.
Mode select_mode(const std::vector<std::string>& args);

}  // namespace corvane::shell
