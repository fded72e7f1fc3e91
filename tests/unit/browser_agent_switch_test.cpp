// The agent switch's pure steps: where its requests go, which groups it
// saves, and how it reads the viewer's answers.
#include "browser/model/agent_switch.h"

#include <gtest/gtest.h>

namespace corvane::browser {
namespace {

// Unwraps the parse result without a check, so it is only for literals that are valid JSON.
Json parse(std::string_view text) { return json::parse(text).value(); }

// Each row goes through url::parse and config_endpoint, and the result is checked part by part:
// the cookie, the request URL and the origin.
TEST(AgentSwitchEndpoint, TakesTheFirstTokenPairAndAddressesOnlyTheViewersOrigin) {
    struct Case {
        const char* viewer;
        const char* cookie;  // nullptr: not ready
    };
    // The first token in the query wins, and its value is form-decoded: a+b%3D%2F becomes "a b=/".
    // An empty token, or one without an equals sign, still counts as present and gives an empty
    // cookie value. The name must match whole and in case, so Token and tokens are passed over,
    // and a token in the fragment is not read.
    const Case cases[] = {
        {"http://127.0.0.1:4170/?token=t0k", "corvane_history=t0k"},
        {"http://127.0.0.1:4170/a/b?x=1&token=first&token=second#f", "corvane_history=first"},
        {"http://127.0.0.1:4170/?token=a+b%3D%2F", "corvane_history=a b=/"},
        {"http://127.0.0.1:4170/?token=", "corvane_history="},
        {"http://127.0.0.1:4170/?token", "corvane_history="},
        {"http://127.0.0.1:4170/", nullptr},
        {"http://127.0.0.1:4170/?Token=t0k&tokens=t0k", nullptr},
        {"http://127.0.0.1:4170/#token=t0k", nullptr},
    };
    for (const auto& c : cases) {
        const auto endpoint = config_endpoint(url::parse(c.viewer).value());
        if (!c.cookie) {
            // Comparing whole Results checks the error text as well as the failure, so a refusal
            // for another reason would not pass.
            EXPECT_EQ(endpoint, Result<ConfigEndpoint>(fail(std::string(kSwitchNotReady))))
                << c.viewer;
            continue;
        }
        // Must be fatal: the checks below dereference the endpoint.
        ASSERT_TRUE(endpoint) << c.viewer;
        EXPECT_EQ(endpoint->cookie, c.cookie) << c.viewer;
        // The viewer's own path, query and fragment are dropped. The row with /a/b?x=1 and #f
        // still ends at /api/config under the root.
        EXPECT_EQ(url::href(endpoint->config_url), "http://127.0.0.1:4170/api/config") << c.viewer;
        EXPECT_EQ(endpoint->origin, "http://127.0.0.1:4170") << c.viewer;
    }
    // A default port is not written in the origin.
    EXPECT_EQ(config_endpoint(url::parse("http://127.0.0.1:80/?token=t").value())->origin,
              "http://127.0.0.1");
}

TEST(AgentSwitchGroups, FindsTheArrayAndTheBrowserEntryOnlyInTheirExactShapes) {
    struct Case {
        const char* answer;
        bool has_array;
        bool has_browser;
    };
    // The path is config, mcp, tool_groups, and the last must be an array under that exact
    // snake-case name. The browser entry is an object whose group is the string "browser" byte for
    // byte, so "Browser", "browser " and a bare "browser" string do not count. Its enabled value
    // plays no part here: the row with "no" still finds the entry.
    const Case cases[] = {
        {R"({"config":{"mcp":{"tool_groups":[{"group":"browser"}]}}})", true, true},
        {R"({"config":{"mcp":{"tool_groups":[{"group":"browser","enabled":"no"}]}},"x":1})", true,
         true},
        {R"({"config":{"mcp":{"tool_groups":[]}}})", true, false},
        {R"({"config":{"mcp":{"tool_groups":["browser",{"group":"Browser"},{"group":"browser "}]}}})",
         true, false},
        {R"({"config":{"mcp":{"tool_groups":[{"name":"browser"},{"group":["browser"]}]}}})", true,
         false},
        {R"({"config":{"mcp":{"toolGroups":[{"group":"browser"}]}}})", false, false},
        {R"({"config":{"mcp":{"tool_groups":{"0":{"group":"browser"}}}}})", false, false},
        {R"({"config":{"mcp":[{"tool_groups":[]}]}})", false, false},
        {R"({"config":"mcp"})", false, false},
        {R"({"mcp":{"tool_groups":[{"group":"browser"}]}})", false, false},
        {R"({"error":"Viewer authorization failed."})", false, false},
        {R"([{"config":{}}])", false, false},
        {"null", false, false},
    };
    for (const auto& c : cases) {
        // Held in a local so that the parsed document is still alive while the returned pointer is
        // used.
        const Json answer = parse(c.answer);
        const Json* groups = find_tool_groups(answer);
        EXPECT_EQ(groups != nullptr, c.has_array) << c.answer;
        // The null test comes first, since there is no array to pass on when the first lookup
        // found none.
        EXPECT_EQ(groups && find_browser_group(*groups), c.has_browser) << c.answer;
    }
}

TEST(AgentSwitchGroups, SavesTheOtherEnabledGroupsSortedByBytesEachOnce) {
    struct Case {
        const char* groups;
        // The lists expected when the browser group is being switched on and when it is being
        // switched off.
        std::vector<std::string> on, off;
    };
    const Case cases[] = {
        {R"([{"group":"browser","enabled":false},{"group":"files","enabled":true},
             {"group":"shell","enabled":"true"},{"group":"files","enabled":true},
             {"group":"net","enabled":1},{"group":"web"},{"group":7,"enabled":true},"term"])",
         {"browser", "files"},
         {"files"}},
        {R"([{"group":"browser","enabled":true}])", {"browser"}, {}},
        {R"([{"group":"browser","enabled":true},{"group":"browser","enabled":true}])",
         {"browser"},
         {}},
        {R"([{"group":"alpha","enabled":true},{"group":"Zeta","enabled":true},
             {"group":"z\u00e9","enabled":true},{"group":"zz","enabled":true},
             {"group":"ab","enabled":true},{"group":"a","enabled":true}])",
         {"Zeta", "a", "ab", "alpha", "browser", "zz", "z\u00e9"},
         {"Zeta", "a", "ab", "alpha", "zz", "z\u00e9"}},
    };
    for (const auto& c : cases) {
        const Json groups = parse(c.groups);
        EXPECT_EQ(agent_group_list(groups, true), c.on) << c.groups;
        EXPECT_EQ(agent_group_list(groups, false), c.off) << c.groups;
    }
}

TEST(AgentSwitchRequests, SendTheHeadersInOrderAndTheExactBody) {
    const auto endpoint = config_endpoint(url::parse("http://127.0.0.1:4170/?token=t0k").value());
    ASSERT_TRUE(endpoint);
    const std::string secret(64, 'c');

    const auto get = config_get_request(*endpoint, kAgentSwitchRequestLimit);
    EXPECT_EQ(get.method, "GET");
    // Building the expected value in the request's own header type makes an extra header fail as
    // surely as a missing one. The GET carries the cookie alone, without the origin or the secret.
    EXPECT_EQ(get.headers, (decltype(get.headers){{"Cookie", "corvane_history=t0k"}}));
    EXPECT_FALSE(get.body);
    EXPECT_EQ(get.time_limit, std::chrono::milliseconds(15000));

    const auto post = config_post_request(*endpoint, secret, {"browser"}, kAgentSwitchRequestLimit);
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(url::href(post.url), "http://127.0.0.1:4170/api/config");
    EXPECT_EQ(post.headers, (decltype(post.headers){{"Origin", "http://127.0.0.1:4170"},
                                                    {"Cookie", "corvane_history=t0k"},
                                                    {"x-corvane-person", secret},
                                                    {"Content-Type", "application/json"}}));
    // The saved key spells toolGroups in camel case, while the answers are read under tool_groups.
    // The two names are not interchangeable.
    EXPECT_EQ(post.body, R"({"key":"mcp.toolGroups","value":["browser"]})");
    EXPECT_EQ(post.time_limit, std::chrono::milliseconds(15000));

    // An empty list must still be sent as an explicit empty array, which is how switching off the
    // last group is saved.
    const auto none = config_post_request(*endpoint, secret, {}, kAgentSwitchRequestLimit);
    EXPECT_EQ(none.body, R"({"key":"mcp.toolGroups","value":[]})");
    const auto odd = config_post_request(*endpoint, secret, {"a/\"b\"", "\x01", "\xc3\xa9"},
                                         kAgentSwitchRequestLimit);
    EXPECT_EQ(odd.body, "{\"key\":\"mcp.toolGroups\",\"value\":[\"a/\\\"b\\\"\",\"\\u0001\","
                        "\"\xc3\xa9\"]}");
}

TEST(AgentSwitchAnswers, ReadsAPostAnswerByItsStatusAndExactMembers) {
    using Kind = PostVerdict::Kind;
    const std::string reported = std::string(kSwitchNotReported);
    const std::string not_saved = std::string(kSwitchNotSaved);
    struct Case {
        std::uint16_t status;
        const char* body;
        Kind kind;
        bool enabled;
        // Filled only for Failed rows; the other two kinds carry no text.
        std::string message;
    };
    // A 2xx answer is Reported only if its first browser entry has a boolean enabled; otherwise it
    // fails with the not-reported text. A 403 is SecretRefused only when the top-level code equals
    // one of the two window_secret names exactly. Any other answer fails with its own error member
    // when that is a non-empty string, and with the not-saved text when it is not. The same code
    // under status 400 is therefore an ordinary failure.
    const Case cases[] = {
        {200, R"({"config":{"mcp":{"tool_groups":[{"group":"browser","enabled":true}]}}})",
         Kind::Reported, true, ""},
        {299, R"({"config":{"mcp":{"tool_groups":[{"group":"files","enabled":true},
                  {"group":"browser","enabled":false}]}}})",
         Kind::Reported, false, ""},
        // Only the first browser entry counts.
        {200, R"({"config":{"mcp":{"tool_groups":[{"group":"browser"},
                  {"group":"browser","enabled":true}]}}})",
         Kind::Failed, false, reported},
        {200, R"({"config":{"mcp":{"tool_groups":[{"group":"browser","enabled":"true"}]}}})",
         Kind::Failed, false, reported},
        {200, R"({"config":{"mcp":{"tool_groups":[]}}})", Kind::Failed, false, reported},
        {200, R"({"config":{}})", Kind::Failed, false, reported},
        {204, "null", Kind::Failed, false, reported},
        {403, R"({"code":"window_secret_mismatch","error":"No."})", Kind::SecretRefused, false, ""},
        {403, R"({"code":"window_secret_unavailable"})", Kind::SecretRefused, false, ""},
        {403, R"({"code":"window_secret_mismatch2","error":"Wrong origin."})", Kind::Failed, false,
         "Wrong origin."},
        {403, R"({"code":"x window_secret_unavailable"})", Kind::Failed, false, not_saved},
        {403, R"({"config":{"code":"window_secret_mismatch"}})", Kind::Failed, false, not_saved},
        {400, R"({"code":"window_secret_mismatch","error":"Bad body."})", Kind::Failed, false,
         "Bad body."},
        {500, R"({"error":""})", Kind::Failed, false, not_saved},
        {500, R"({"error":["x"]})", Kind::Failed, false, not_saved},
        {500, "null", Kind::Failed, false, not_saved},
        // A 3xx is any other status, even with a configuration in its body.
        {307, R"({"config":{"mcp":{"tool_groups":[{"group":"browser","enabled":true}]}}})",
         Kind::Failed, false, not_saved},
    };
    for (const auto& c : cases) {
        const auto verdict = judge_config_post(c.status, parse(c.body));
        EXPECT_EQ(verdict.kind, c.kind) << c.status << " " << c.body;
        // False in each row that is not Reported, so the flag means something only together with
        // the kind.
        EXPECT_EQ(verdict.enabled, c.enabled) << c.status << " " << c.body;
        EXPECT_EQ(verdict.message, c.message) << c.status << " " << c.body;
    }
}

}  // namespace
}  // namespace corvane::browser
