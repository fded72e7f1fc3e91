// The GTK backend's pure parts: reading the page object's messages, finding
// assets by address, naming downloads, placing the engine's data and
// choosing its proxy.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// The key that the message tests pass as the page's own. The refused cases vary it by content,
// length and type.
const std::string kKey(64, 'a');

TEST(GtkPageMessage, OnlyAMessageWithThePagesKeyIsACall) {
    const auto call = read_page_message(
        R"({"key":")" + kKey + R"(","command":"desktop_titlebar_metrics","args":{"n":1}})", kKey);
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->command, "desktop_titlebar_metrics");
    EXPECT_EQ(call->args, (Json{{"n", 1}}));

    const std::string refused = "the call did not come from the page's own global object";
    // The first five cases break only the key: absent, same length but other letters, the first 63
    // characters, the key plus one character, and a number. The comparison therefore has to cover
    // the whole length, as neither a prefix nor an extension may pass. The two command cases carry
    // the right key, so their error can only come from the command. Valid JSON that is an array
    // and text cut short share one error.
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
    // Absent arguments arrive as JSON null, not as an empty object, so a command can tell the two
    // apart.
    EXPECT_TRUE(bare->args.is_null());

    const std::string head = R"({"key":")" + kKey + R"(","command":"c","args":")";
    const std::string tail = "\"}";
    // Fills the message to exactly the limit: head is 96 bytes and tail 2, so the filler is
    // kMaxMessageBytes less 98. That length still passes, and one more "x" is refused, which pins
    // the bound as inclusive and as counting the whole message, not the arguments alone.
    const std::string longest(fw::gtk::kMaxMessageBytes - head.size() - tail.size(), 'x');
    EXPECT_TRUE(read_page_message(head + longest + tail, kKey));
    EXPECT_EQ(read_page_message(head + longest + "x" + tail, kKey).error(), "the call is too long");
}

TEST(GtkAssetScheme, FindsTheEmbeddedAssetAtItsPathOnTheAssetHostOnly) {
    const auto assets = fw::embedded_assets();
    // No value means that no asset may be found. A query and a fragment are ignored, and %2E is
    // decoded to a dot before the lookup. The bare "/" does not fall back to index.html, and both
    // the scheme and the host must match.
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
        // Both sides must agree on whether there is an asset before the loop reads mime_type,
        // which is empty for the refused addresses.
        ASSERT_EQ(asset.has_value(), mime_type.has_value()) << address;
        if (asset) {
            EXPECT_EQ(asset->mime_type, *mime_type) << address;
        }
    }
    // The scheme lookup takes a whole address and load_asset a path with its leading slash; both
    // must lead to the same bytes.
    EXPECT_EQ(fw::gtk::find_asset(*assets, "corvane-asset://localhost/index.html")->body,
              fw::load_asset(*assets, "/index.html").value());
}

TEST(GtkDownloads, ADownloadGetsAFreeNameInTheFolderFromTheServersLastPathPart) {
    TempDir folder;
    // With "taken.txt" and "taken (2).txt" present, the next free name is "taken (3).txt":
    // numbering starts at 2 and goes before the extension. "plain" has no extension, so its number
    // goes at the end.
    std::ofstream(folder.path / "taken.txt") << "x";
    std::ofstream(folder.path / "taken (2).txt") << "x";
    std::ofstream(folder.path / "plain") << "x";
    // Slash and backslash both separate parts, and only the last part counts. When that is empty
    // or "..", the name is "download". Three cases expect this same name in one folder, which
    // works only while asking for a destination creates no file there.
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
        // Empty where the variables give no usable pair of folders; the data folder comes first,
        // then the cache folder.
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
        // Past the check above, dirs is empty exactly when found is, so reading it below is valid.
        if (!found) continue;
        EXPECT_EQ(found->data, dirs->first);
        EXPECT_EQ(found->cache, dirs->second);
    }
}

// A child of this process under `name`, or with `grandchild` a child that
// makes one of its own under that name and ends with it. The renamed process
// writes its parent's pid and its own to `ready`, then waits to be ended.
void stand_in_process(const char* name, const char* grandchild, int ready) {
    // Only the caller returns from here. The new processes stay in this function until they exit
    // or are killed, so they never run on into the test's own code.
    if (::fork() != 0) return;
    ::prctl(PR_SET_NAME, name);
    // The middle process stays as the parent until its child ends, then leaves by _exit, which
    // skips the exit handlers it inherited from the test program.
    if (grandchild) {
        if (const pid_t child = ::fork(); child != 0) {
            ::waitpid(child, nullptr, 0);
            ::_exit(0);
        }
        ::prctl(PR_SET_NAME, grandchild);
    }
    // Written after the renaming, so a reader that has the pids knows the name is in place. For a
    // grandchild, getppid() is the middle process, which is how the test learns that pid.
    const pid_t pids[2] = {::getppid(), ::getpid()};
    (void)!::write(ready, pids, sizeof pids);
    // pause() returns after a handled signal, hence the loop.
    for (;;) ::pause();
}

// Only this process's own children named as the engine's helpers count: not
// their children, not other children, not one that has ended; and the wait
// for them ends at its limit even while a source of the main context is
// always ready.
TEST(GtkWebData, TheHelpersAreThisProcesssOwnEngineChildrenAndTheWaitForThemEnds) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // Zero marks a pid that was never read. The checks for > 0 below matter because kill() with
    // pid 0 would signal the test's whole process group.
    pid_t helper[2] = {0, 0}, grandchild[2] = {0, 0};  // {parent, pid}
    stand_in_process("WebKitStandIn", nullptr, ready[1]);
    EXPECT_EQ(::read(ready[0], helper, sizeof helper), static_cast<ssize_t>(sizeof helper));
    // The middle process is a child with another name, and its child has a matching name but
    // another parent, so each fails one condition alone. The names fit the 15 characters that
    // Linux keeps of a process name.
    stand_in_process("StandInParent", "WebKitGrandkid", ready[1]);
    EXPECT_EQ(::read(ready[0], grandchild, sizeof grandchild),
              static_cast<ssize_t>(sizeof grandchild));
    ::close(ready[0]);
    ::close(ready[1]);

    // From the first fork on the checks are EXPECT: an ASSERT would return before the clean-up at
    // the end and leave processes that pause for good.
    if (helper[1] > 0 && grandchild[1] > 0) {
        // Other tests of this program may have left engine helpers of their own.
        const auto helpers = fw::gtk::web_helpers();
        const auto listed = [&](pid_t pid) {
            return std::ranges::find(helpers, pid) != helpers.end();
        };
        EXPECT_TRUE(listed(helper[1]));
        EXPECT_FALSE(listed(grandchild[0]));
        EXPECT_FALSE(listed(grandchild[1]));

        const guint busy = g_idle_add([](void*) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
        EXPECT_FALSE(fw::gtk::wait_for_web_helpers(std::chrono::milliseconds(50)));
        // The source never removes itself, so it would keep the main context busy in later tests.
        g_source_remove(busy);

        // Ended and not reaped yet, it no longer counts.
        ::kill(helper[1], SIGKILL);
        ::siginfo_t info{};
        // WNOWAIT waits for the end but leaves the child unreaped, so the process entry still
        // exists when the helpers are listed again, and the waitpid() below can still collect it.
        EXPECT_EQ(::waitid(P_PID, helper[1], &info, WEXITED | WNOWAIT), 0);
        const auto after = fw::gtk::web_helpers();
        EXPECT_EQ(std::ranges::find(after, helper[1]), after.end());
    }
    if (helper[1] > 0) {
        ::kill(helper[1], SIGKILL);
        ::waitpid(helper[1], nullptr, 0);
    }
    // Ending the grandchild releases the middle process from its waitpid(). This process can reap
    // only the middle one, its direct child.
    if (grandchild[1] > 0) ::kill(grandchild[1], SIGKILL);
    if (grandchild[0] > 0) ::waitpid(grandchild[0], nullptr, 0);
}

TEST(GtkNetworkProxy, LoopbackBypassesTheProxyThatTheEnvironmentNames) {
    using fw::gtk::ProxyChoice;
    using Mode = ProxyChoice::Mode;
    const std::vector<std::string> loopback = {"localhost", "127.0.0.0/8", "::1"};
    // Appends to a copy of the loopback list, since the user's entries add to the loopback hosts
    // and do not replace them.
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
