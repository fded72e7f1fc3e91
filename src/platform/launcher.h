#pragma once
// The windowed program runs as the child of a small launcher, an executable
// of its own that loads none of the toolkit. The launcher stays where it
// was started (a terminal's foreground job, say) and passes each ending
// signal that reaches it on to the program, which runs in a session of its
// own: a terminal's Ctrl-C or hang-up, which the terminal sends to its whole
// foreground process group, reaches the program once, through the launcher,
// and never the web engine's helper processes. A terminal's stop (Ctrl-Z)
// stops the program's process group, then the launcher; a continued launcher
// continues the program. The launcher gives the program a session bus of
// its own when the session has none, and ends it after the program. It ends
// as the program ended: with its exit code, or by the signal that killed it.
// The program ends at once when the launcher is gone.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/fd.h"

namespace corvane::platform {

// In the program that a launcher started: the launcher, and a descriptor
// that becomes readable when it has ended (none where the system gives no
// process descriptors).
struct Launcher {
    pid_t pid = 0;
    UniqueFd ended;
};

// What the program learns of its launcher from its environment: none when no
// launcher started it; a launcher whose mark is there but that is no longer
// its parent has ended (its pid is then 0). The mark is taken out of the
// environment, so that nothing the program starts inherits it.
std::optional<Launcher> take_launcher();

// The launcher: blocks the signals it waits for; call first in main, before
// anything starts a thread. release_launcher_signals gives back the mask
// that was before, for a program that this process executes instead.
void hold_launcher_signals();
void release_launcher_signals();

// The launcher: starts `program` with `args` (without the program name) in a
// session of its own, passes the ending signals on and relays job control
// until it ends, then ends the private bus it may have started. Gives the
// exit code to end with; a program killed by a signal makes this process end
// by the same signal (with no core file of its own), so this then does not
// return.
int run_program_under_launcher(const std::string& program, const std::vector<std::string>& args);

}  // namespace corvane::platform
