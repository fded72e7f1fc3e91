#pragma once
// The pages' twelve commands: names, arguments read in order with the
// framework's errors, the caller rules, and either an answer on the main
// thread or a hand-off of the whole call to a task of the async runtime.
#include <string_view>

#include "browser/model/state_record.h"
#include "framework/invoke.h"

namespace corvane::shell {

inline constexpr std::string_view kOnlyMainOpensBrowser =
    "Only the Corvane window opens the built-in browser.";
inline constexpr std::string_view kBrowserUnsupported = browser::kBrowserUnavailableMessage;
inline constexpr std::string_view kOnlyBrowserControls =
    "Only the browser's own controls use this.";
inline constexpr std::string_view kBrowserNotReady = "The built-in browser is not ready yet.";
inline constexpr std::string_view kOnlyMainAnswersAsYou = "Only the Corvane window answers as you.";
inline constexpr std::string_view kQuitOnlyFromViewer =
    "Quitting is only available from the desktop viewer.";
inline constexpr std::string_view kNoQuitPending = "No app close request is pending.";
inline constexpr std::string_view kWaitForUpdate = "Wait for the app update to finish.";
inline constexpr std::string_view kUnknownQuitAction = "Unknown quit action.";

// The command handler: true when the call is one of the twelve commands
// (answered now, or handed to a task that answers it); false, with the call
// untouched, for every other name.
bool dispatch_ipc_command(fw::Invoke& call);

}  // namespace corvane::shell
