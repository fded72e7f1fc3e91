#pragma once
// The built-in browser's place in the application.
#include <cstdint>

#include "framework/app.h"

namespace corvane::browser {

// Builds the built-in browser's state and registers it with the application.
// (A stand-in until the browser model exists: it registers nothing, so the
// browser counts as not set up, and reports nothing.)
void setup_built_in_browser(const fw::App& app, std::uint16_t viewer_port);

}  // namespace corvane::browser
