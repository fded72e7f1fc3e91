#pragma once
// The windowed program runs as the child of a small launcher. The launcher
// stays where it was started (a terminal's foreground job, say) and passes
// each ending signal that reaches it on to the program, which runs in a
// session of its own: a terminal's Ctrl-C or hang-up, which the terminal
// sends to its whole foreground process group, reaches the program once,
// through the launcher, and never the web engine's helper processes. So no
// process needs the ending signals blocked. The launcher also gives the
// program a session bus of its own when the session has none, and ends it
// after the program. It ends with the program's exit code; the program ends
// at once when the launcher is gone.
#include <string>
#include <variant>
#include <vector>

#include "platform/fd.h"

namespace corvane::shell {

// In the program that a launcher started: a descriptor that becomes
// readable when the launcher has ended (none where the system gives no
// process descriptors).
struct LaunchedProgram {
    platform::UniqueFd launcher_end;
};

// In the program that a launcher started (the launcher's mark names its
// parent), its part: the mark is taken out of the environment, so that
// nothing the program starts inherits it. Otherwise this process is the
// launcher: it starts the program with `command_line` (the program path
// first), waits for it and gives the exit code to end with; so does a
// program whose launcher is already gone.
std::variant<int, LaunchedProgram> run_launcher(const std::vector<std::string>& command_line);

}  // namespace corvane::shell
