#pragma once
// The viewer's quit API: asking the viewer for its running work (status) and
// telling it which work the person chose to end (prepare). Every answer is
// the viewer's JSON or one sentence for the person.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "url/url.h"
#include "viewer/http_client.h"

namespace corvane::viewer {

inline constexpr std::string_view kQuitAuthorizationUnavailable =
    "Viewer authorization unavailable";
inline constexpr std::string_view kQuitNoAnswer =
    "Could not check running work. Keep Corvane open and try again.";
inline constexpr std::string_view kQuitUnreadable =
    "The viewer returned an unreadable quit status.";
inline constexpr std::string_view kQuitPrepareFailed = "Could not prepare to quit.";

// The limit of every quit call.
inline constexpr std::chrono::milliseconds kQuitCallLimit{10000};

// The request of one call: the status form without work ids, the prepare form
// with them. Fails with kQuitAuthorizationUnavailable when the viewer address
// has no usable token (none, or one that would break the cookie header).
Result<HttpRequest> quit_api_request(const std::optional<std::vector<std::string>>& work_ids,
                                     std::chrono::milliseconds limit,
                                     std::string_view desktop_token, const url::Url& viewer);

// Performs one call and returns the viewer's JSON answer or one error text.
Result<Json> call_viewer_quit_api(const std::optional<std::vector<std::string>>& work_ids,
                                  std::chrono::milliseconds limit, std::string_view desktop_token,
                                  const url::Url& viewer);

// How an answer reads. Each key must have its exact type to pass.
bool status_is_idle(const Json& answer);    // `work` [] and `pending_requests` 0
bool prepare_is_ready(const Json& answer);  // `ready` true
bool prepare_keeps_work(const Json& answer);  // `ready` true and `keeps_work` a positive integer

}  // namespace corvane::viewer
