/*
 * Checks the command access rules at two levels: the authority built by
 * config::build_command_authority() is held against a table of grants kept by hand, and small
 * manifests, patterns and authorities made in the tests probe single rules. grant_table() is the
 * shared expectation: one test crosses its keys with callers and origins, one demands the same set
 * of keys and fixed totals, and one looks up an allow and a deny permission for its keys without
 * the plugin prefix. A change to the configured grants therefore has to reach the table and the
 * totals together.
 */
#include "framework/acl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config/capabilities.h"

namespace corvane::fw {
namespace {

// Who holds grants for a key: the window `main`, the web view `browser`, the
// window `menubar`.
enum Holder : unsigned { M = 1, B = 2, N = 4 };

// The granted keys, each with its holders as a bit set: M | B is 3, so both main and browser hold
// the key. ResolvedGrantCounts compares the set of keys exactly, so a newly granted key needs a
// row here.
const std::map<std::string, unsigned>& grant_table() {
    static const std::map<std::string, unsigned> table = {
        {"browser_chrome", M | B},
        {"browser_open", M},
        {"desktop_choose_paths", M},
        {"desktop_quit_decision", M},
        {"desktop_quit_status", M},
        {"desktop_theme_preference", M},
        {"desktop_titlebar_metrics", M},
        {"desktop_update_start", M},
        {"desktop_update_status", M},
        {"desktop_window_secret", M},
        {"menubar_hide", N},
        {"menubar_open", N},
        {"plugin:event|listen", M | B},
        {"plugin:event|unlisten", M | B},
        {"plugin:notification|batch", M},
        {"plugin:notification|cancel", M},
        {"plugin:notification|check_permissions", M},
        {"plugin:notification|create_channel", M},
        {"plugin:notification|delete_channel", M},
        {"plugin:notification|get_active", M},
        {"plugin:notification|get_pending", M},
        {"plugin:notification|is_permission_granted", M},
        {"plugin:notification|list_channels", M},
        {"plugin:notification|notify", M},
        {"plugin:notification|permission_state", M},
        {"plugin:notification|register_action_types", M},
        {"plugin:notification|register_listener", M},
        {"plugin:notification|remove_active", M},
        {"plugin:notification|request_permission", M},
        {"plugin:notification|show", M},
        {"plugin:webview|print", M},
        {"plugin:window|close", M},
        {"plugin:window|internal_toggle_maximize", M | B},
        {"plugin:window|minimize", M},
        {"plugin:window|set_theme", M},
        {"plugin:window|start_dragging", M | B},
        {"plugin:window|start_resize_dragging", M},
        {"plugin:window|toggle_maximize", M},
    };
    return table;
}

url::Url must_parse(std::string_view text) {
    auto parsed = url::parse(text);
    // EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value. A
    // failed parse is reported with its text, and an empty Url lets the test go on.
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(url::Url{});
}

CallOrigin remote(std::string_view address) { return {false, must_parse(address)}; }

// Crosses 46 keys (38 from the table, 8 added by hand) with 9 callers and 14 origins, 5796 checks
// in all. The expected answer comes from the table and the two case lists, not from the authority
// under test.
TEST(Acl, AccessTable) {
    const CommandAuthority authority = config::build_command_authority();

    std::vector<std::string> keys;
    for (const auto& [key, holders] : grant_table()) {
        keys.push_back(key);
    }
    // Present in a manifest but granted to no one, and not present at all.
    for (const char* key :
         {"plugin:updater|check", "plugin:updater|download_and_install",
          "plugin:deep-link|get_current", "plugin:event|emit", "plugin:event|emit_to",
          "plugin:core:window|close", "unknown_command", ""}) {
        keys.emplace_back(key);
    }

    struct CallerCase {
        const char* name;
        std::string window;
        std::string webview;
        unsigned holds;  // whose grants apply to this caller
    };
    // M and N follow the window label, B the web view label. Web view side in window main thus
    // holds M, and web view browser there holds M | B, while web view main in another window holds
    // nothing.
    const CallerCase callers[] = {
        {"window main", "main", "main", M},
        {"web view browser in its own window", "browser", "browser", B},
        {"web view browser hosted in main", "main", "browser", M | B},
        {"web view side hosted in window browser", "browser", "side", 0},
        {"web view side hosted in main", "main", "side", M},
        {"window menubar", "menubar", "menubar", N},
        {"web view main hosted in another window", "settings", "main", 0},
        {"web view menubar hosted in window browser", "browser", "menubar", 0},
        {"another window", "settings", "settings", 0},
    };

    struct OriginCase {
        const char* name;
        CallOrigin origin;
        bool covered;  // matched by the capabilities' execution contexts
    };
    const OriginCase origins[] = {
        {"local content", {true, std::nullopt}, true},
        {"viewer port", remote("http://127.0.0.1:7824/"), true},
        {"other port, path, query, fragment", remote("http://127.0.0.1:5000/x?y#z"), true},
        {"default port", remote("http://127.0.0.1/"), true},
        {"localhost", remote("http://localhost:1234/"), true},
        {"localhost in capitals", remote("HTTP://LOCALHOST:1234/a/b"), true},
        {"https loopback", remote("https://127.0.0.1/"), false},
        {"https localhost", remote("https://localhost:7824/"), false},
        {"websocket loopback", remote("ws://127.0.0.1:7824/"), false},
        {"other host", remote("http://example.com/"), false},
        {"IPv6 loopback", remote("http://[::1]:7824/"), false},
        {"other loopback address", remote("http://127.0.0.2:7824/"), false},
        {"host that starts with localhost", remote("http://localhost.example.com:80/"), false},
        {"remote without an address", {false, std::nullopt}, false},
    };

    for (const auto& key : keys) {
        const auto entry = grant_table().find(key);
        // The keys added by hand have no row and get 0, so they must be refused for every caller
        // and origin.
        const unsigned holders = entry == grant_table().end() ? 0 : entry->second;
        for (const auto& c : callers) {
            for (const auto& o : origins) {
                // For browser_open, held by M, the web view browser hosted in main gives 1 & 3 = 1
                // and is admitted from a covered origin. In its own window it gives 1 & 2 = 0 and
                // is refused.
                const bool expected = o.covered && (holders & c.holds) != 0;
                const auto refusal =
                    check_access(authority, key, Caller{c.window, c.webview, o.origin});
                // check_access returns the refusal text, or no value when the call is admitted.
                EXPECT_EQ(!refusal.has_value(), expected)
                    << key << " | " << c.name << " | " << o.name;
                if (refusal) {
                    EXPECT_EQ(*refusal, "Command " + key + " not allowed by ACL");
                }
            }
        }
    }
}

TEST(Acl, ResolvedGrantCounts) {
    const CommandAuthority authority = config::build_command_authority();
    EXPECT_TRUE(authority.denied.empty());
    EXPECT_EQ(authority.manifests.size(), 14u);

    std::set<std::string> keys;
    std::size_t bindings = 0, entries = 0;
    for (const auto& [key, grants] : authority.allowed) {
        keys.insert(key);
        // Grants with the same windows and web views form one binding, so that its contexts can be
        // checked together and the bindings counted apart from the entries.
        std::map<std::pair<std::vector<std::string>, std::vector<std::string>>,
                 std::vector<ExecutionContext>>
            by_binding;
        for (const auto& g : grants) {
            by_binding[{g.windows, g.webviews}].push_back(g.context);
        }
        for (const auto& [binding, contexts] : by_binding) {
            // Comparing vectors checks the order and the number as well: local first, then the two
            // loopback patterns, with no repeats.
            const std::vector<ExecutionContext> expected = {
                {true, ""}, {false, "http://127.0.0.1:*"}, {false, "http://localhost:*"}};
            EXPECT_EQ(contexts, expected) << key;
        }
        bindings += by_binding.size();
        entries += grants.size();
    }
    std::set<std::string> table_keys;
    for (const auto& [key, holders] : grant_table()) {
        table_keys.insert(key);
    }
    EXPECT_EQ(keys, table_keys);
    // Five of the 38 keys are held by both M and B, which gives 38 + 5 = 43 bindings. Three
    // contexts for each binding make 43 * 3 = 129 entries.
    EXPECT_EQ(keys.size(), 38u);
    EXPECT_EQ(bindings, 43u);
    EXPECT_EQ(entries, 129u);
}

TEST(Acl, ApplicationManifestHasAllowAndDenyPerCommand) {
    const CommandAuthority authority = config::build_command_authority();
    const auto app = authority.manifests.find("__app-acl__");
    ASSERT_NE(app, authority.manifests.end());
    EXPECT_TRUE(app->second.sets.empty());
    EXPECT_FALSE(app->second.default_set.has_value());

    std::map<std::string, Permission> by_id;
    for (const auto& p : app->second.permissions) {
        by_id[p.identifier] = p;
    }
    // Twelve keys of the table lack the plugin prefix, and an allow and a deny permission for each
    // make 24.
    EXPECT_EQ(app->second.permissions.size(), 24u);
    for (const auto& [key, holders] : grant_table()) {
        if (key.starts_with("plugin:")) {
            continue;
        }
        // Identifiers use hyphens while the command inside keeps its underscores: browser_open is
        // looked up as allow-browser-open and deny-browser-open, and both must name browser_open.
        std::string hyphens = key;
        std::ranges::replace(hyphens, '_', '-');
        const auto allow = by_id.find("allow-" + hyphens);
        const auto deny = by_id.find("deny-" + hyphens);
        // These are fatal checks because the iterators are dereferenced right after them.
        ASSERT_NE(allow, by_id.end()) << key;
        ASSERT_NE(deny, by_id.end()) << key;
        EXPECT_EQ(allow->second.allow, std::vector<std::string>{key});
        EXPECT_TRUE(allow->second.deny.empty());
        EXPECT_EQ(deny->second.deny, std::vector<std::string>{key});
        EXPECT_TRUE(deny->second.allow.empty());
    }
}

TEST(Acl, UrlPatterns) {
    struct Case {
        const char* pattern;
        const char* address;
        bool matches;
    };
    const Case cases[] = {
        {"http://127.0.0.1:*", "http://127.0.0.1:65535/deep/path?q=1#f", true},
        {"http://127.0.0.1:*", "http://127.0.0.1/", true},
        {"http://127.0.0.1:*", "https://127.0.0.1:443/", false},
        {"http://127.0.0.1:*", "http://user:pw@127.0.0.1:80/", true},
        {"http://127.0.0.1:*/", "http://127.0.0.1:1/a", true},
        {"http://localhost:*", "http://localhost.:1/", false},
        {"http://127.0.0.1:7824", "http://127.0.0.1:7824/x", true},
        {"http://127.0.0.1:7824", "http://127.0.0.1:7825/", false},
        {"http://127.0.0.1:7824", "http://127.0.0.1/", false},
        {"http://localhost", "http://localhost:80/", true},
        {"http://localhost", "http://localhost:8080/", false},
        // A path, query or fragment in the pattern is matched exactly.
        {"http://localhost:*/app", "http://localhost:3000/app", true},
        {"http://localhost:*/app", "http://localhost:3000/app/x", false},
        {"http://localhost:*/app", "http://localhost:3000/app?x", false},
        {"http://localhost:*/?q", "http://localhost:3000/?q", true},
        {"http://localhost:*/?q", "http://localhost:3000/", false},
        // The host is compared as serialised.
        {"http://LocalHost:*", "http://localhost:1/", true},
        {"http://127.1:*", "http://127.0.0.1:1/", true},
        {"http://[::1]:*", "http://[0:0::1]:1/", true},
        {"http://[::1]:*", "http://127.0.0.1:1/", false},
        // Patterns that do not parse match nothing.
        {"127.0.0.1:*", "http://127.0.0.1:1/", false},
        {"http://127.0.0.1:x", "http://127.0.0.1:1/", false},
        {"", "http://127.0.0.1:1/", false},
        {"mailto:someone", "mailto:someone", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(url_pattern_matches(c.pattern, must_parse(c.address)), c.matches)
            << c.pattern << " vs " << c.address;
    }
}

TEST(Acl, ResolveReferencesSetsAndDenials) {
    std::map<std::string, Manifest, std::less<>> manifests;
    Manifest thing;
    thing.permissions = {{"allow-a", {"a"}, {}}, {"allow-b", {"b"}, {}}, {"deny-c", {}, {"c"}}};
    // `nested` names another set and an entry that does not exist, and `loop` names itself.
    // Resolving must follow the first, drop the second and come to an end on the third.
    thing.sets = {
        {"both", {"allow-a", "allow-b"}}, {"nested", {"both", "missing"}}, {"loop", {"loop"}}};
    thing.default_set = "nested";
    // The manifest's name decides the form of the key: core:thing gives plugin:thing|a, plug gives
    // plugin:plug|y, and __app-acl__ gives the bare x.
    manifests.emplace("core:thing", thing);
    manifests.emplace("__app-acl__", Manifest{{{"allow-x", {"x"}, {}}}, {}, std::nullopt});
    manifests.emplace("plug", Manifest{{{"allow-y", {"y"}, {}}}, {}, std::nullopt});

    Capability cap;
    cap.windows = {"w"};
    cap.webviews = {"v"};
    cap.local = true;
    cap.remote_urls = {"http://localhost:*"};
    // The default leads through nested and both to allow-a and allow-b. allow-a is also named
    // directly, yet a must end with as many grants as b. The entries `nope` and `missing:allow-z`
    // lead nowhere and must leave no key.
    cap.permissions = {"core:thing:default",
                       "core:thing:allow-a",
                       "core:thing:loop",
                       "core:thing:nope",
                       "allow-x",
                       "plug:allow-y",
                       "missing:allow-z",
                       "core:thing:deny-c"};
    // A second capability that shares only plug:allow-y with the first, so that grants of two
    // capabilities meet under one key.
    Capability remote_only = cap;
    remote_only.local = false;
    remote_only.windows = {"r"};
    remote_only.permissions = {"plug:allow-y"};

    const AllowList allowed = resolve_capabilities(manifests, {cap, remote_only});
    std::map<std::string, std::size_t> sizes;
    for (const auto& [key, grants] : allowed) {
        sizes[key] = grants.size();
    }
    // The local and the one remote context of `cap` make 2 grants for each of its allowed keys. y
    // gets one more from remote_only, 2 + 1 = 3.
    const std::map<std::string, std::size_t> expected = {
        {"plugin:thing|a", 2}, {"plugin:thing|b", 2}, {"x", 2}, {"plugin:plug|y", 3}};
    EXPECT_EQ(sizes, expected);

    const auto& y = allowed.at("plugin:plug|y");
    // The order is part of the check: the grants of `cap` come first, local before remote, then
    // the one of remote_only with window r.
    EXPECT_EQ(y[0].context, (ExecutionContext{true, ""}));
    EXPECT_EQ(y[1].context, (ExecutionContext{false, "http://localhost:*"}));
    EXPECT_EQ(y[0].windows, std::vector<std::string>{"w"});
    EXPECT_EQ(y[0].webviews, std::vector<std::string>{"v"});
    EXPECT_EQ(y[2].windows, std::vector<std::string>{"r"});

    const AllowList denied = resolve_denied(manifests, {cap, remote_only});
    // deny-c allows nothing, so c shows up here and not among the allowed keys. Only `cap` names
    // it, and its two contexts give the two entries.
    ASSERT_EQ(denied.size(), 1u);
    EXPECT_EQ(denied.begin()->first, "plugin:thing|c");
    EXPECT_EQ(denied.begin()->second.size(), 2u);
}

TEST(Acl, DeniedListAndLabelWildcards) {
    CommandAuthority authority;
    authority.allowed["k"] = {
        {{true, ""}, {"w"}, {}},
        {{false, "http://localhost:*"}, {"w"}, {}},
    };
    // No case below uses the label `nobody`, so a refusal through this entry can come only from
    // its context.
    authority.denied["k"] = {{{false, "http://localhost:*"}, {"nobody"}, {}}};
    // A match on either list is enough: side-1 passes by its window and left-panel by its web
    // view. `*` may stand for nothing, so side- matches side-*, while side lacks the hyphen. The
    // context is local only, so from localhost even two matching labels do not help.
    authority.allowed["glob"] = {{{true, ""}, {"side-*"}, {"*-panel"}}};

    const CallOrigin local{true, std::nullopt};
    const CallOrigin localhost = remote("http://localhost:1/");
    struct Case {
        const char* key;
        const char* window;
        const char* webview;
        CallOrigin origin;
        bool admitted;
    };
    const Case cases[] = {
        {"k", "w", "w", local, true},
        // A denial whose context matches refuses whoever calls.
        {"k", "w", "w", localhost, false},
        {"k", "other", "other", local, false},
        {"glob", "side-1", "x", local, true},
        {"glob", "side-", "x", local, true},
        {"glob", "side", "x", local, false},
        {"glob", "main", "left-panel", local, true},
        {"glob", "main", "panel", local, false},
        {"glob", "side-1", "left-panel", localhost, false},
    };
    for (const auto& c : cases) {
        const auto refusal = check_access(authority, c.key, Caller{c.window, c.webview, c.origin});
        EXPECT_EQ(!refusal.has_value(), c.admitted) << c.key << " " << c.window << " " << c.webview;
    }
}

}  // namespace
}  // namespace corvane::fw
