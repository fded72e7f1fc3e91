#pragma once
// The update commands of the viewer's page. Updates are installed with the
// Windows installer, so an update is never started here; the status is the
// one app::UpdateState keeps.
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "framework/app.h"
#include "framework/window.h"
#include "url/url.h"

namespace corvane::shell {

inline constexpr std::string_view kViewerStateUnavailable = "Viewer state unavailable";
inline constexpr std::string_view kViewerNotReady = "Viewer is not ready";
inline constexpr std::string_view kUpdatesOnlyInstalled =
    "Updates are only available from the installed desktop app.";
inline constexpr std::string_view kUseWindowsInstaller =
    "Install desktop updates using the Windows installer.";
inline constexpr std::string_view kUpdateStatusUnavailable = "Update status unavailable";

// The caller of an update command: the viewer is up, the caller is the
// viewer's page in window `main` (its address asked of `caller` now), and no
// development runtime is named by CORVANE_BIN. Gives a copy of the viewer
// address, or the refusal text.
Result<url::Url> check_update_caller(const fw::App& app, std::string_view window_label,
                                     const fw::WebView& caller);

// Always a refusal: the caller's, or kUseWindowsInstaller.
Status desktop_update_start(const fw::App& app, std::string_view window_label,
                            const fw::WebView& caller);

// A copy of the update status, or the refusal text.
Result<Json> desktop_update_status(const fw::App& app, std::string_view window_label,
                                   const fw::WebView& caller);

}  // namespace corvane::shell
