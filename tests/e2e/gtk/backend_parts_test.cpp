// The GTK backend's pure parts: reading the page object's messages, finding
// assets by address, naming downloads, placing the engine's data and
// choosing its proxy.
#include <gtest/gtest.h>

#include <fstream>

#include "framework/gtk/asset_scheme.h"
#include "framework/gtk/downloads.h"
#include "framework/gtk/network_proxy.h"
#include "framework/gtk/page_channel.h"
#include "framework/gtk/web_data.h"
#include "support/temp_dir.h"

namespace corvane::test {
namespace {

using fw::gtk::read_page_message;

const std::string kKey(64, 'a');

TEST(GtkPageMessage, OnlyAMessageWithThePagesKeyIsACall) {
    const auto call = read_page_message(
        R"({"key":")" + kKey + R"(","command":"desktop_titlebar_metrics","args":{"n":1}})", kKey);
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->command, "desktop_titlebar_metrics");
    EXPECT_EQ(call->args, (Json{{"n", 1}}));

    const std::string refused = "the call did not come from the page's own global object";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"command":"c","args":{}})", refused},
        {R"({"key":")" + std::string(64, 'b') + R"(","command":"c"})", refused},
        {R"({"key":")" + kKey.substr(0, 63) + R"(","command":"c"})", refused},
        {R"({"key":")" + kKey + R"(a","command":"c"})", refused},
        {R"({"key":1,"command":"c"})", refused},
        {R"({"key":")" + kKey + R"(","command":7})", "the call names no command"},
        {R"({"key":")" + kKey + R"("})", "the call names no command"},
        {R"(["key"])", "the call is not a JSON object"},
        {R"({"key":)", "the call is not a JSON object"},
    };
    for (const auto& [text, error] : cases) {
        const auto result = read_page_message(text, kKey);
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(result.error(), error) << text;
    }
}

TEST(GtkPageMessage, ArgumentsMayBeAbsentButTheMessageIsBounded) {
    const auto bare = read_page_message(R"({"key":")" + kKey + R"(","command":"c"})", kKey);
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->args.is_null());

    const std::string head = R"({"key":")" + kKey + R"(","command":"c","args":")";
    const std::string tail = "\"}";
    const std::string longest(fw::gtk::kMaxMessageBytes - head.size() - tail.size(), 'x');
    EXPECT_TRUE(read_page_message(head + longest + tail, kKey));
    EXPECT_EQ(read_page_message(head + longest + "x" + tail, kKey).error(), "the call is too long");
}

TEST(GtkAssetScheme, FindsTheEmbeddedAssetAtItsPathOnTheAssetHostOnly) {
    const auto assets = fw::embedded_assets();
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"corvane-asset://localhost/index.html", "text/html"},
        {"corvane-asset://localhost/index.html?from=test#top", "text/html"},
        {"corvane-asset://localhost/desktop-shell-client.js", "text/javascript"},
        {"corvane-asset://localhost/index%2Ehtml", "text/html"},
        {"corvane-asset://localhost/", std::nullopt},
        {"corvane-asset://localhost/missing.html", std::nullopt},
        {"corvane-asset://elsewhere/index.html", std::nullopt},
        {"http://localhost/index.html", std::nullopt},
    };
    for (const auto& [address, mime_type] : cases) {
        const auto asset = fw::gtk::find_asset(*assets, address);
        ASSERT_EQ(asset.has_value(), mime_type.has_value()) << address;
        if (asset) {
            EXPECT_EQ(asset->mime_type, *mime_type) << address;
        }
    }
    EXPECT_EQ(fw::gtk::find_asset(*assets, "corvane-asset://localhost/index.html")->body,
              fw::load_asset(*assets, "/index.html").value());
}

TEST(GtkDownloads, ADownloadGetsAFreeNameInTheFolderFromTheServersLastPathPart) {
    TempDir folder;
    std::ofstream(folder.path / "taken.txt") << "x";
    std::ofstream(folder.path / "taken (2).txt") << "x";
    std::ofstream(folder.path / "plain") << "x";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"report.txt", "report.txt"},
        {"taken.txt", "taken (3).txt"},
        {"plain", "plain (2)"},
        {"../../etc/passwd", "passwd"},
        {"dir\\name.pdf", "name.pdf"},
        {"", "download"},
        {"..", "download"},
        {"folder/", "download"},
    };
    for (const auto& [suggested, name] : cases) {
        EXPECT_EQ(fw::gtk::download_destination(folder.path, suggested), folder.path / name)
            << suggested;
    }
}

platform::Environment env(std::vector<platform::EnvVar> vars) {
    return platform::Environment(std::move(vars));
}

TEST(GtkWebData, TheEnginesFoldersFollowTheXdgRules) {
    struct Case {
        platform::Environment env;
        std::optional<std::pair<std::string, std::string>> dirs;
    };
    const std::vector<Case> cases = {
        {env({{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/c"}}),
         std::pair{"/d/app.test", "/c/app.test"}},
        {env({{"HOME", "/home/u"}}),
         std::pair{"/home/u/.local/share/app.test", "/home/u/.cache/app.test"}},
        // Relative and empty XDG values do not count.
        {env({{"HOME", "/home/u"}, {"XDG_DATA_HOME", "d"}, {"XDG_CACHE_HOME", ""}}),
         std::pair{"/home/u/.local/share/app.test", "/home/u/.cache/app.test"}},
        {env({{"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/c"}}),
         std::pair{"/d/app.test", "/c/app.test"}},
        // The cache folder needs HOME here.
        {env({{"XDG_DATA_HOME", "/d"}}), std::nullopt},
        {env({{"HOME", "relative"}}), std::nullopt},
    };
    for (const auto& [variables, dirs] : cases) {
        const auto found = fw::gtk::web_data_dirs(variables, "app.test");
        ASSERT_EQ(found.has_value(), dirs.has_value());
        if (!found) continue;
        EXPECT_EQ(found->data, dirs->first);
        EXPECT_EQ(found->cache, dirs->second);
    }
}

TEST(GtkNetworkProxy, LoopbackBypassesTheProxyThatTheEnvironmentNames) {
    using fw::gtk::ProxyChoice;
    using Mode = ProxyChoice::Mode;
    const std::vector<std::string> loopback = {"localhost", "127.0.0.0/8", "::1"};
    const auto with = [&](std::vector<std::string> more) {
        auto hosts = loopback;
        hosts.insert(hosts.end(), more.begin(), more.end());
        return hosts;
    };
    struct Case {
        const char* name;
        platform::Environment env;
        ProxyChoice choice;
    };
    const std::vector<Case> cases = {
        {"nothing named", env({{"HOME", "/h"}}), {}},
        {"empty values are unset", env({{"http_proxy", ""}, {"ALL_PROXY", ""}}), {}},
        {"http proxy, also for https",
         env({{"http_proxy", "http://10.0.0.1:3128/"}}),
         {Mode::Custom, "", {{"http", "http://10.0.0.1:3128/"}, {"https", "http://10.0.0.1:3128/"}},
          loopback}},
        {"lower case first, scheme added",
         env({{"HTTP_PROXY", "http://upper:1"}, {"http_proxy", " lower:2 "},
              {"HTTPS_PROXY", "http://secure:3"}}),
         {Mode::Custom, "", {{"http", "http://lower:2"}, {"https", "http://secure:3"}}, loopback}},
        {"all_proxy alone is the default",
         env({{"all_proxy", "socks5://127.0.0.1:9"}}),
         {Mode::Custom, "socks5://127.0.0.1:9", {}, loopback}},
        {"no_proxy entries follow loopback",
         env({{"ALL_PROXY", "http://p:1"}, {"NO_PROXY", " .corp.example, ,10.0.0.0/8,"}}),
         {Mode::Custom, "http://p:1", {}, with({".corp.example", "10.0.0.0/8"})}},
        {"no_proxy * turns every proxy off",
         env({{"http_proxy", "http://p:1"}, {"no_proxy", "example.org, *"}}),
         {Mode::Direct, "", {}, {}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fw::gtk::proxy_choice(c.env), c.choice) << c.name;
    }
}

}  // namespace
}  // namespace corvane::test
