#pragma once
// The pages' commands.
#include "framework/invoke.h"

namespace corvane::shell {

// The command handler: true when the call is one of the program's commands.
// (The twelve commands come with the command dispatcher; until then every
// name goes back to the framework, which answers that it was not found.)
bool dispatch_ipc_command(fw::Invoke& call);

}  // namespace corvane::shell
