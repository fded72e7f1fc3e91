#pragma once
// The built-in browser's start-up: reads the settings file, fills the broker,
// writes the settings back, reads the agent-control flag, looks for the login
// import helper and hands `BrowserShared` to the application.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "browser/model/shared.h"
#include "framework/app.h"
#include "platform/environment.h"

namespace corvane::browser {

// The viewer's config.json: CORVANE_HOME when set and not empty ("~" and
// "~/..." under HOME; another value only when absolute), else HOME/.corvane.
// None when the rule needs HOME and it is unset, or the value is relative.
std::optional<std::filesystem::path> viewer_config_path(const std::optional<std::string>& home,
                                                        const std::optional<std::string>& corvane_home);

// What the start-up reads of its surroundings.
struct BrowserStartInputs {
    platform::Environment environment;   // HOME, CORVANE_HOME, CORVANE_BIN
    std::uint16_t viewer_port = 0;
    // The application's resource folder and the executable's folder, for the
    // viewer runtime command that locates the helper script.
    std::optional<std::filesystem::path> resource_folder;
    std::optional<std::filesystem::path> executable_folder;
};

// Builds the shared state and the model (saving the settings at once), and
// stores the login import helper in its cell when it is found and the cell
// is empty.
std::shared_ptr<BrowserShared> build_browser_shared(const BrowserStartInputs& inputs);

// Called, on any thread, after each change of the browser state.
using BrowserStatePush = std::function<void(const fw::App&)>;

// The start-up step, once on the main thread: builds the shared state, hands
// it to the managed state (a second one is dropped) and registers the one
// listener, which calls `push` with the application while it lives.
void setup_built_in_browser(const fw::App& app, std::uint16_t viewer_port, BrowserStatePush push);

}  // namespace corvane::browser
