#pragma once
// The agent switch: turns the viewer's `browser` tool group on or off through
// the viewer's configuration API (GET and POST of /api/config), proving with
// the window secret that the change comes from the person at the window. One
// blocking call per switch, made on the switch's worker thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "framework/app.h"
#include "url/url.h"
#include "viewer/http_client.h"

namespace corvane::browser {

inline constexpr std::string_view kSwitchNotReady = "Corvane is not ready yet.";
inline constexpr std::string_view kSwitchNoAnswer =
    "Corvane's viewer did not answer. Try again in a moment.";
inline constexpr std::string_view kSwitchNoToolGroups =
    "This Corvane does not report its tool groups.";
inline constexpr std::string_view kSwitchNoBrowserGroup = "This Corvane has no browser tool group.";
inline constexpr std::string_view kSwitchNotReported =
    "The viewer did not report the browser setting.";
inline constexpr std::string_view kSwitchSecretRefused =
    "Corvane could not confirm that the change came from you. Try again.";
inline constexpr std::string_view kSwitchNotSaved = "Corvane could not save the setting.";

// The limit of each request of a switch, from connecting to the body's end.
inline constexpr std::chrono::milliseconds kAgentSwitchRequestLimit{15000};
// A refused window secret is tried this many times in all.
inline constexpr int kAgentSwitchPosts = 4;

// How a switch waits; the defaults are the program's own.
struct AgentSwitchOptions {
    std::chrono::milliseconds request_limit = kAgentSwitchRequestLimit;
    // The pause before a retried POST; empty: the thread sleeps.
    std::function<void(std::chrono::milliseconds)> sleep;
};

// What every request of a switch is addressed with, worked out from the
// viewer address (its first `token` query pair, form-decoded).
struct ConfigEndpoint {
    url::Url config_url;  // the viewer's scheme, host and port, path /api/config, no query
    std::string cookie;   // "corvane_history=<token>"
    std::string origin;   // the viewer's origin, serialised

    bool operator==(const ConfigEndpoint&) const = default;
};

// Fails with kSwitchNotReady when the address has no `token` pair or
// /api/config cannot be resolved against it.
Result<ConfigEndpoint> config_endpoint(const url::Url& viewer);

// The `config.mcp.tool_groups` array of an answer, or null when a member on the
// way is missing or of another type.
const Json* find_tool_groups(const Json& answer);

// The first entry of a tool group array that is an object whose `group` is
// exactly "browser", or null.
const Json* find_browser_group(const Json& groups);

// The groups to save: the other enabled groups (see enabled_tool_group_names),
// with "browser" when `enabled`, sorted by bytes, each once.
std::vector<std::string> agent_group_list(const Json& groups, bool enabled);

// The two requests of the configuration API, headers in the order sent.
viewer::HttpRequest config_get_request(const ConfigEndpoint& endpoint,
                                       std::chrono::milliseconds limit);
viewer::HttpRequest config_post_request(const ConfigEndpoint& endpoint, std::string_view secret,
                                        const std::vector<std::string>& groups,
                                        std::chrono::milliseconds limit);

// What the answer to one POST means.
struct PostVerdict {
    enum class Kind {
        Reported,       // `enabled` is what the viewer saved for the browser group
        SecretRefused,  // the window secret was missing or wrong on the viewer's side
        Failed,         // `message` ends the switch
    };
    Kind kind = Kind::Failed;
    bool enabled = false;
    std::string message;
};
PostVerdict judge_config_post(std::uint16_t status, const Json& body);

// The viewer's answer to the GET (any status), parsed; kSwitchNoAnswer when no
// answer came whole or it is not JSON.
Result<Json> fetch_viewer_config(viewer::HttpClient& client, const ConfigEndpoint& endpoint,
                                 std::chrono::milliseconds limit);

struct PostAnswer {
    std::uint16_t status = 0;
    Json body;  // null when the body is not JSON
};
// The POST of the group list; kSwitchNoAnswer when no answer came whole.
Result<PostAnswer> post_viewer_config_setting(viewer::HttpClient& client,
                                              const ConfigEndpoint& endpoint,
                                              std::string_view secret,
                                              const std::vector<std::string>& groups,
                                              std::chrono::milliseconds limit);

// Switches the viewer's browser tool group and returns the `enabled` value the
// viewer reports for it after saving (which may differ from `enabled`), or
// one sentence for the person. Blocks the calling thread; never call it from
// the main thread or a task of the asynchronous runtime.
Result<bool> set_agent_browser_tool_group(const url::Url& viewer, bool enabled,
                                          const fw::App& app,
                                          const AgentSwitchOptions& options = {});

}  // namespace corvane::browser
