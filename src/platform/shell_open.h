#pragma once
// Handing an address to the desktop: the user's default browser or mail
// program opens it.
#include <string>

#include "common/result.h"

namespace corvane::platform {

// Opens `uri` with the default application for its scheme, else the one for
// what the address holds, started from its desktop entry with no blocked
// signals and default dispositions. The address is passed to that
// application as one argument; no shell interprets it. The
// call may take a while (it starts a program), so it belongs off the main
// thread. The error is the system's reason.
Status open_uri(const std::string& uri);

}  // namespace corvane::platform
