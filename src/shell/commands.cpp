#include "shell/commands.h"

namespace corvane::shell {

bool dispatch_ipc_command(fw::Invoke&) { return false; }

}  // namespace corvane::shell
