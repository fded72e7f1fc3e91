#pragma once
// Who may call which command: the application's own permission manifest, the
// framework's and the plug-ins' manifests, and the three window capabilities
// (the main window, the built-in browser's web view and the menubar window).
#include <array>
#include <string_view>
#include <vector>

#include "framework/config.h"

namespace corvane::config {

// The name under which the application's own manifest is stored.
inline constexpr std::string_view kAppManifestName = "__app-acl__";

// The application's own commands, each with an allow and a deny permission.
inline constexpr std::array<std::string_view, 12> kAppCommands = {
    "browser_chrome",           "browser_open",         "desktop_choose_paths",
    "desktop_quit_decision",    "desktop_quit_status",  "desktop_theme_preference",
    "desktop_titlebar_metrics", "desktop_update_start", "desktop_update_status",
    "desktop_window_secret",    "menubar_hide",         "menubar_open",
};

// The remote pages that every capability admits besides local content.
inline constexpr std::array<std::string_view, 2> kRemotePatterns = {
    "http://127.0.0.1:*",
    "http://localhost:*",
};

std::vector<fw::Capability> capabilities();

// The manifests and the allow list resolved from the capabilities.
fw::CommandAuthority build_command_authority();

}  // namespace corvane::config
