#pragma once
// Moving window `main` from the splash page to the viewer.
#include <string_view>

#include "framework/app.h"

namespace corvane::viewer {

// Navigates window `main` to the viewer address. (The place and session
// rules come with the viewer lifecycle; for now the address is loaded as it is.)
void navigate_viewer(const fw::App& app, std::string_view viewer_url);

}  // namespace corvane::viewer
