#pragma once
// The open panel command. This platform offers the viewer no open panel:
// window `main` is told to drop files on the Library, every other window is
// refused.
#include <string_view>

#include "framework/invoke.h"

namespace corvane::shell {

inline constexpr std::string_view kNoOpenPanel =
    "This computer has no open panel for Corvane; drop files on the Library instead.";
inline constexpr std::string_view kOnlyMainOpensPanel = "Only the Corvane window opens the panel.";

// The whole command, run in a task of its own: the calling window, then
// `folders` (required boolean) and `probe` (optional boolean), then the
// refusal for that window.
void desktop_choose_paths(fw::Invoke& call);

}  // namespace corvane::shell
