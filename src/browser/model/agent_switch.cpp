/*
 * Carries out one agent switch as a blocking exchange with the viewer. The
 * set_agent_browser_tool_group function derives the endpoint, GETs the configuration, works out
 * the complete group list and POSTs it with the window secret. judge_config_post then decides
 * whether the switch ends or the POST is repeated. Nothing is kept between calls, and failures
 * come back as text meant for the person.
 */
#include "browser/model/agent_switch.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "browser/field_readers.h"
#include "url/form_urlencoded.h"
#include "url/origin.h"
#include "viewer/window_secret.h"

namespace corvane::browser {

namespace {

// Every way an exchange can fail reads the same to the person.
std::unexpected<std::string> no_answer() { return fail(std::string(kSwitchNoAnswer)); }

// The result points into `value`, so it lasts only as long as that document does.
const Json* object_member(const Json& value, std::string_view name) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(name);
    if (it == value.end() || !it->is_object()) return nullptr;
    return &*it;
}

// A missing code is an empty optional, which equals neither string, so an answer without one is no
// secret refusal.
bool is_secret_refusal(const Json& body) {
    const auto code = json::string_member(body, "code");
    return code == "window_secret_unavailable" || code == "window_secret_mismatch";
}

}  // namespace

Result<ConfigEndpoint> config_endpoint(const url::Url& viewer) {
    auto token = url::QueryPairs::from_url(viewer).get("token");
    if (!token) return fail(std::string(kSwitchNotReady));
    // Resolving an absolute path against the viewer address replaces its path and query. The token
    // therefore leaves the URL and travels only in the cookie.
    auto config_url = url::parse("/api/config", &viewer);
    if (!config_url) return fail(std::string(kSwitchNotReady));
    return ConfigEndpoint{
        .config_url = std::move(*config_url),
        .cookie = "corvane_history=" + *token,
        .origin = url::serialize(url::origin(viewer)),
    };
}

const Json* find_tool_groups(const Json& answer) {
    const Json* config = object_member(answer, "config");
    const Json* mcp = config ? object_member(*config, "mcp") : nullptr;
    if (!mcp) return nullptr;
    const auto it = mcp->find("tool_groups");
    if (it == mcp->end() || !it->is_array()) return nullptr;
    return &*it;
}

const Json* find_browser_group(const Json& groups) {
    if (!groups.is_array()) return nullptr;
    const auto it = std::ranges::find_if(groups, [](const Json& entry) {
        return json::string_member(entry, "group") == "browser";
    });
    return it == groups.end() ? nullptr : &*it;
}

// The POST carries the whole list as the new value, so the other enabled groups must be in it.
// With "web" and "files" enabled and `enabled` true, the result is browser, files, web.
std::vector<std::string> agent_group_list(const Json& groups, bool enabled) {
    auto names = enabled_tool_group_names(groups);
    if (enabled) names.emplace_back("browser");
    std::ranges::sort(names);  // std::string compares as unsigned bytes
    // unique only folds neighbouring equals, hence the sort before it; it returns the leftover
    // tail, which erase then cuts off.
    const auto repeated = std::ranges::unique(names);
    names.erase(repeated.begin(), repeated.end());
    return names;
}

viewer::HttpRequest config_get_request(const ConfigEndpoint& endpoint,
                                       std::chrono::milliseconds limit) {
    viewer::HttpRequest request;
    request.url = endpoint.config_url;
    request.headers = {{"Cookie", endpoint.cookie}};
    request.time_limit = limit;
    return request;
}

viewer::HttpRequest config_post_request(const ConfigEndpoint& endpoint, std::string_view secret,
                                        const std::vector<std::string>& groups,
                                        std::chrono::milliseconds limit) {
    viewer::HttpRequest request;
    request.method = "POST";
    request.url = endpoint.config_url;
    request.headers = {
        {"Origin", endpoint.origin},
        {"Cookie", endpoint.cookie},
        {"x-corvane-person", std::string(secret)},
        {"Content-Type", "application/json"},
    };
    // Objects are written in key order, which here is the order asked for.
    request.body = json::dump(Json{{"key", "mcp.toolGroups"}, {"value", groups}});
    request.time_limit = limit;
    return request;
}

// Success needs both a 2xx status and a reported browser entry. A 403 counts as a secret refusal
// only with one of the two known codes; any other 403 is an ordinary failure, so it is not
// retried.
PostVerdict judge_config_post(std::uint16_t status, const Json& body) {
    using Kind = PostVerdict::Kind;
    if (status >= 200 && status <= 299) {
        const Json* groups = find_tool_groups(body);
        const Json* browser = groups ? find_browser_group(*groups) : nullptr;
        const auto enabled = browser ? json::bool_member(*browser, "enabled") : std::nullopt;
        // This tests whether a value was reported at all; a reported false passes on to the next
        // line as a valid answer.
        if (!enabled) return {.kind = Kind::Failed, .enabled = false, .message = std::string(kSwitchNotReported)};
        return {.kind = Kind::Reported, .enabled = *enabled, .message = {}};
    }
    if (status == 403 && is_secret_refusal(body)) return {.kind = Kind::SecretRefused, .enabled = false, .message = {}};
    auto error = json::string_member(body, "error");
    // An empty error text would leave the person without a message, so it is replaced just like a
    // missing one.
    if (!error || error->empty()) error = std::string(kSwitchNotSaved);
    return {.kind = Kind::Failed, .enabled = false, .message = std::move(*error)};
}

// The status is not looked at: an error answer with a JSON body succeeds here and is caught later,
// when the caller finds no tool groups in it.
Result<Json> fetch_viewer_config(viewer::HttpClient& client, const ConfigEndpoint& endpoint,
                                 std::chrono::milliseconds limit) {
    const auto response = client.exchange(config_get_request(endpoint, limit));
    if (!response) return no_answer();
    auto answer = json::parse(response->body);
    if (!answer) return no_answer();
    return std::move(*answer);
}

// Unlike the GET, a body that is not JSON becomes null instead of a failure, so the status still
// reaches judge_config_post.
Result<PostAnswer> post_viewer_config_setting(viewer::HttpClient& client,
                                              const ConfigEndpoint& endpoint,
                                              std::string_view secret,
                                              const std::vector<std::string>& groups,
                                              std::chrono::milliseconds limit) {
    const auto response = client.exchange(config_post_request(endpoint, secret, groups, limit));
    if (!response) return no_answer();
    // Statuses come from a three-digit status line.
    return PostAnswer{.status = static_cast<std::uint16_t>(response->status),
                      .body = json::parse(response->body).value_or(Json())};
}

// The time limit holds for each request, not for the switch. With the defaults, the GET, four
// POSTs and the pauses can take 5 × 15 s + 0.9 s = 75.9 s, besides the time spent on the secret.
Result<bool> set_agent_browser_tool_group(const url::Url& viewer, bool enabled,
                                          const fw::App& app,
                                          const AgentSwitchOptions& options) {
    const auto endpoint = config_endpoint(viewer);
    if (!endpoint) return fail(endpoint.error());
    auto client = viewer::HttpClient::make();
    if (!client) return fail(client.error().detail);

    const auto config = fetch_viewer_config(*client, *endpoint, options.request_limit);
    if (!config) return fail(config.error());
    // `groups` points into `config`, which must stay alive until the names have been copied out
    // below.
    const Json* groups = find_tool_groups(*config);
    if (!groups) return fail(std::string(kSwitchNoToolGroups));
    if (!find_browser_group(*groups)) return fail(std::string(kSwitchNoBrowserGroup));
    const auto names = agent_group_list(*groups, enabled);

    // The secret is fetched only after the viewer has shown a browser group, so a switch that
    // cannot succeed ends before asking for one.
    auto secret = viewer::get_window_secret(app);
    if (!secret) return fail(secret.error());
    // The loop has no condition of its own; each path through the body either returns or prepares
    // the next POST. Only a refused secret leads to another round.
    for (int attempt = 0;; ++attempt) {
        const auto answer = post_viewer_config_setting(*client, *endpoint, secret->secret, names,
                                                       options.request_limit);
        if (!answer) return fail(answer.error());
        auto verdict = judge_config_post(answer->status, answer->body);
        switch (verdict.kind) {
            case PostVerdict::Kind::Reported:
                return verdict.enabled;
            case PostVerdict::Kind::Failed:
                return fail(std::move(verdict.message));
            case PostVerdict::Kind::SecretRefused:
                // Leaves the switch statement, not the loop, and so reaches the retry steps below.
                break;
        }
        // Checked before renewing and waiting, so the last refusal returns at once: attempt 3
        // gives 3 + 1 == 4.
        if (attempt + 1 == kAgentSwitchPosts) return fail(std::string(kSwitchSecretRefused));
        // A cached secret may be stale: renew it once. One made by this switch is kept.
        if (!secret->made_now) {
            auto renewed = viewer::send_window_secret(app);
            if (!renewed) return fail(renewed.error());
            secret->secret = std::move(*renewed);
        }
        // Marks the secret as fresh, so later refusals send the same one again after a longer
        // pause instead of renewing it.
        secret->made_now = true;
        // The pauses grow by 150 ms: 150, 300 and 450 ms before the second, third and fourth POST.
        const std::chrono::milliseconds wait{150 * (attempt + 1)};
        if (options.sleep) {
            options.sleep(wait);
        } else {
            std::this_thread::sleep_for(wait);
        }
    }
}

}  // namespace corvane::browser
