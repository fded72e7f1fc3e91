#pragma once
// The search engine, ad blocking, the per-site ads list, the download list's
// two controls and opening a conversation in window `main`.
#include <string_view>

#include "browser/controls/control_call.h"
#include "common/json.h"
#include "common/result.h"

namespace corvane::browser {

inline constexpr std::string_view kTabShowsNoSite = "This tab shows no site.";
inline constexpr std::string_view kSiteHasNoKey =
    "Ads are blocked by site, and this address has none.";
inline constexpr std::string_view kDownloadHasNoFile = "That download has no file.";
inline constexpr std::string_view kNotAConversation = "That is not a conversation.";

// `searchEngine` {engine}: saves, also when the engine was already selected.
Result<Json> search_engine_control(const ControlCall& call);

// `adBlocking` {enabled}: saves only when the flag changed.
Result<Json> ad_blocking_control(const ControlCall& call);

// `allowAds` {allow, site?}: a `site` text is used only to take a site off
// the list; otherwise the active tab's site. Saves; {"allowed", "site"}.
Result<Json> allow_ads_control(const ControlCall& call);

// `cancelDownload` {download}: the argument is checked, nothing else.
Result<Json> cancel_download_control(const ControlCall& call);

// `revealDownload` {download}: the download must have a file; nothing is shown.
Result<Json> reveal_download_control(const ControlCall& call);

// `openConversation` {session}: opens "/?session=<session>" in window `main`
// through the shell's hook.
Result<Json> open_conversation_control(const ControlCall& call);

}  // namespace corvane::browser
