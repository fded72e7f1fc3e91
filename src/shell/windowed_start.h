#pragma once
// The windowed application: assembles the application object and runs its
// event loop.
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "framework/app.h"
#include "framework/backend.h"
#include "shell/setup.h"

namespace corvane::shell {

// Assembles and builds the application: its plug-ins, command handler,
// managed records, hooks and configuration. `command_line` holds the program
// path first. The error is the message to show.
Result<fw::App> build_windowed_app(std::vector<std::string> command_line,
                                   std::shared_ptr<fw::Backend> backend,
                                   SetupServices services = default_setup_services());

// Builds the application and runs its event loop; returns the loop's exit
// code. Failures of the start itself end with 101 and a message on standard
// error.
int run_windowed_app(std::vector<std::string> command_line, std::shared_ptr<fw::Backend> backend);

}  // namespace corvane::shell
