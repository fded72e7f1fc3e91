#pragma once
// Quitting: what a close request of window `main` starts, and stopping the
// viewer child.
#include "framework/app.h"

namespace corvane::viewer {

// The quit flow. For now it stops the viewer child and ends the loop with
// code 0, so closing the window always ends the program; the check with the
// viewer replaces it.
void handle_quit_request(const fw::App& app);

// Takes the viewer child out of app::ServerProcess, closes its standard input (the
// runtime's signal to stop), waits up to 5 s for it to end and kills it then.
void stop_viewer_child(const fw::App& app);

}  // namespace corvane::viewer
