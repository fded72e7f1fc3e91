#pragma once
// Small operations that the browser controls, the import steps and the
// separate browser window share: the broker's visibility, the docked pane's
// reports, a tab when none is open, handing a tab back to the person, and
// reading the active tab, an address's host and a download's file.
#include <optional>
#include <string>
#include <string_view>

#include "browser/model/shared.h"
#include "common/result.h"
#include "framework/app.h"
#include "url/url.h"

namespace corvane::browser {

inline constexpr std::string_view kNoProfile = "The browser has no profile.";
inline constexpr std::string_view kNoTabOpen = "No tab is open.";

// Sets the broker's visible flag, then notifies the listeners and schedules
// a push.
void set_browser_visible(const fw::App& app, BrowserShared& shared, bool visible);

// What window `main` reports of the docked pane. A repeated report does
// nothing; with the placement "window" only the report is kept. Pushes nothing.
void apply_docked_visibility(const fw::App& app, BrowserShared& shared, bool visible);

// Opens a blank tab in the first profile and selects it when no tab is open.
Status ensure_browser_tab(BrowserModel& model);

// Ends the first lease (in lease order) that holds the tab: the person took over.
void take_over_tab(BrowserModel& model, std::string_view tab_id);

// The active tab's id, or "No tab is open.".
Result<std::string> active_tab_id(BrowserShared& shared);

// The text as an absolute URL, or none.
std::optional<url::Url> parse_url_text(std::string text);

// The host as the URL serialises it (IPv6 in brackets); none without a
// host, an empty one included.
std::optional<std::string> url_host_text(url::Url address);

// The record's saved-file path, when it has one.
std::optional<std::string> download_file_path(const DownloadRecord& record);

}  // namespace corvane::browser
