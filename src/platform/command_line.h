#pragma once
// The arguments this process was started with.
#include <string>
#include <vector>

namespace corvane::platform {

// The program path first, then each argument, as the system holds them
// (/proc/self/cmdline); empty when they cannot be read.
std::vector<std::string> process_arguments();

}  // namespace corvane::platform
