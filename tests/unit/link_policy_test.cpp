#include "shell/link_policy.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/shell_open.h"
#include "support/signal_state.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace corvane::shell {
namespace {

url::Url parsed(std::string_view text) {
    auto u = url::parse(text);
    EXPECT_TRUE(u.has_value()) << text;
    return u.value_or(url::Url{});
}

struct HostCase {
    std::string_view host;
    bool loopback;
};

// Host texts as anything may write them, not only as the URL parser
// serialises them.
TEST(LoopbackHost, FollowsTheHostTextRules) {
    const HostCase cases[] = {
        {"localhost", true},
        {"LOCALHOST.", true},
        {"localhost...", true},
        {"LocalHost", true},
        {"app.localhost", true},
        {"a.b.LOCALHOST.", true},
        {".localhost", true},
        {"localhost.evil.com", false},
        {"evillocalhost", false},
        {"localhost:3000", false},
        {"", false},
        {".", false},
        {"...", false},

        {"127.0.0.1", true},
        {"127.255.255.254", true},
        {"127.0.0.1.", true},
        {"0.0.0.0", true},
        {"0.0.0.1", false},
        {"10.0.0.5", false},
        {"128.0.0.1", false},
        {"126.255.255.255", false},
        // Only strict dotted decimal counts: the URL parser normalises the
        // other IPv4 forms before a hook sees them.
        {"0177.0.0.1", false},
        {"127.1", false},
        {"2130706433", false},
        {"0x7f.0.0.1", false},
        {"127.0.0.01", false},
        {"127.0.0.256", false},
        {"127.0.0.1.5", false},
        {"127.0.0.", false},
        {"127.0.0.1.evil.com", false},
        {"[127.0.0.1]", true},  // brackets are dropped before the address tests

        {"[::1]", true},
        {"::1", true},
        {"[::]", true},
        {"[0:0:0:0:0:0:0:1]", true},
        {"[::2]", false},
        {"[fe80::1]", false},
        {"[::ffff:127.0.0.1]", true},
        {"[::ffff:7f00:1]", true},
        {"[::FFFF:7F12:3456]", true},
        {"[::ffff:0.0.0.0]", true},
        {"[::ffff:0:0]", true},
        {"[::ffff:10.0.0.5]", false},
        {"[::ffff:0.0.0.1]", false},
        {"[::127.0.0.1]", false},  // IPv4-compatible, not mapped
        {"[1::ffff:7f00:1]", false},
        {"[::1", false},
        {"[]", false},
        {"[", false},
        {"[::1%25lo]", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_loopback_host(c.host), c.loopback) << '"' << c.host << '"';
    }
}

struct LinkCase {
    std::string_view url;
    bool external;
};

// The hooks see URLs as the parser gives them: the table goes through the
// parser, so host forms it normalises are covered too.
TEST(ExternalLink, SchemesAndParsedHosts) {
    const LinkCase cases[] = {
        {"http://127.0.0.1:7824/", false},
        {"http://127.0.0.1:1/x?y#z", false},
        {"http://localhost/", false},
        {"https://localhost/", false},
        {"http://app.localhost/", false},
        {"http://[::1]:3000/", false},
        {"http://0.0.0.0/", false},
        {"http://LOCALHOST./", false},
        {"http://0177.0.0.1/", false},
        {"http://127.1/", false},
        {"http://2130706433/", false},
        {"http://[::ffff:127.0.0.1]/", false},
        {"http://10.0.0.5/", true},
        {"https://example.com/path?q=1", true},
        {"http://127.0.0.1.evil.com/", true},
        {"http://localhost.evil.com/", true},
        {"http://[::ffff:10.0.0.5]/", true},
        {"mailto:someone@example.com", true},
        {"mailto:", true},
        {"file:///etc/hosts", false},
        {"ftp://example.com/file", false},
        {"ws://example.com/", false},
        {"data:text/html,hi", false},
        {"blob:http://127.0.0.1:7824/5f1c", false},
        {"corvane://open", false},
        {"about:blank", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_openable_external_link(parsed(c.url)), c.external) << c.url;
    }

    url::Url no_host = parsed("http://example.com/");
    no_host.host.reset();
    EXPECT_FALSE(is_openable_external_link(no_host));
}

struct HookCase {
    std::string_view url;
    bool navigates;
    bool external;
};

// The navigation hook hands an external link on only as the navigation's
// follow-up, which the window runs once the navigation stands.
std::vector<std::string> opened_by_navigation(const url::Url& u, bool& navigates) {
    std::vector<std::string> opened;
    const fw::NavigationAnswer answer = redirect_external_navigation(
        u, [&](std::string text) { opened.push_back(std::move(text)); });
    EXPECT_TRUE(opened.empty()) << "handed on before the navigation stood";
    navigates = answer.proceed;
    if (answer.then) answer.then();
    return opened;
}

TEST(LinkHooks, ExternalLinksGoToTheOpenerAndNeverIntoAWindow) {
    const HookCase cases[] = {
        {"http://127.0.0.1:51234/app?x=1", true, false},
        {"http://[::1]:3000/", true, false},
        {"file:///tmp/page.html", true, false},
        {"ftp://example.com/", true, false},
        {"blob:http://127.0.0.1:7824/5f1c", true, false},
        {"https://example.com/a?b=c#d", false, true},
        {"http://10.0.0.5/", false, true},
        {"mailto:a@example.com?subject=Hi%20there", false, true},
        // Nothing for window main to show, and nothing to open.
        {"about:blank", false, false},
        {"about:srcdoc", false, false},
        {"data:text/html,<p>hi</p>", false, false},
    };
    for (const auto& c : cases) {
        const url::Url u = parsed(c.url);
        const std::vector<std::string> expected_opened =
            c.external ? std::vector<std::string>{url::href(u)} : std::vector<std::string>{};

        bool navigates = false;
        EXPECT_EQ(opened_by_navigation(u, navigates), expected_opened) << c.url;
        EXPECT_EQ(navigates, c.navigates) << c.url;

        std::vector<std::string> opened;
        const LinkOpener opener = [&](std::string text) { opened.push_back(std::move(text)); };
        EXPECT_EQ(handle_new_window_request(u, opener), NewWindowDecision::Deny) << c.url;
        EXPECT_EQ(opened, expected_opened) << c.url;
    }
}

TEST(LinkHooks, OpenerGetsTheWholeSerialisedUrl) {
    bool navigates = true;
    EXPECT_EQ(opened_by_navigation(parsed("HTTPS://Example.COM:443/a b?q=1 2#frag"), navigates),
              std::vector<std::string>{"https://example.com/a%20b?q=1%202#frag"});
}

// A link handed on again soon after opens once; the span is counted from
// the time it last opened, not from each repeat.
TEST(LinkHooks, TheSameLinkAgainWithinTheSpanOpensOnce) {
    using namespace std::chrono_literals;
    struct Step {
        std::chrono::milliseconds at;
        std::string link;
        bool opens;
    };
    const std::string a = "https://example.com/a", b = "https://example.com/b";
    const Step steps[] = {
        {0ms, a, true},      {0ms, a, false},      // a.click(); a.click()
        {10ms, b, true},     {300ms, a, false},    // another link does not reset it
        {999ms, a, false},   {1000ms, a, true},    // a full span after it opened
        {1500ms, a, false},  {1500ms, b, true},    // b's span ended too
        {2000ms, a, true},
    };
    std::chrono::steady_clock::time_point clock{};
    std::vector<std::string> opened;
    const LinkOpener opener =
        once_in_a_span([&](std::string text) { opened.push_back(std::move(text)); }, 1000ms,
                       [&] { return clock; });
    for (const auto& step : steps) {
        clock = std::chrono::steady_clock::time_point{} + step.at;
        const auto before = opened.size();
        opener(step.link);
        EXPECT_EQ(opened.size() > before, step.opens) << step.link << " at " << step.at.count();
    }

    // One opener per window: a second one opens what the first just did.
    std::vector<std::string> other;
    const LinkOpener second =
        once_in_a_span([&](std::string text) { other.push_back(std::move(text)); }, 1000ms,
                       [&] { return clock; });
    second(a);
    EXPECT_EQ(other, std::vector<std::string>{a});
}

struct DownloadCase {
    std::string_view url;
    bool allowed;
};

TEST(MainDownload, OnlyPageDataAndTheViewerOverPlainHttp) {
    const DownloadCase cases[] = {
        {"blob:http://127.0.0.1:7824/0b5e", true},
        {"blob:https://example.com/0b5e", true},
        {"data:text/plain,hello", true},
        {"http://127.0.0.1:7824/export.csv", true},
        {"http://127.0.0.1:1/x?download=1", true},
        {"http://localhost/report.pdf", true},
        {"http://LOCALHOST:9000/a", true},
        {"https://127.0.0.1/export.csv", false},
        {"https://localhost/export.csv", false},
        {"http://[::1]/export.csv", false},
        {"http://app.localhost/export.csv", false},
        {"http://localhost./export.csv", false},
        {"http://127.0.0.2/export.csv", false},
        {"http://0.0.0.0/export.csv", false},
        {"http://example.com/file.zip", false},
        {"ftp://127.0.0.1/file", false},
        {"file:///tmp/file", false},
        {"mailto:a@example.com", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_main_download(parsed(c.url)), c.allowed) << c.url;
    }
}

TEST(OpenLinkThread, FailureIsOneLineWithTheReasonAndWithoutTheLink) {
    std::vector<std::string> launched;
    const UriLauncher failing = [&](const std::string& uri) -> Status {
        launched.push_back(uri);
        return fail("No application is registered as handling this file");
    };
    const UriLauncher working = [&](const std::string& uri) -> Status {
        launched.push_back(uri);
        return {};
    };

    testing::internal::CaptureStderr();
    run_open_link_thread("https://example.com/?token=secret", failing);
    run_open_link_thread("https://example.com/fine", working);
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(launched, (std::vector<std::string>{"https://example.com/?token=secret",
                                                  "https://example.com/fine"}));
    EXPECT_EQ(err,
              "[corvane-desktop] could not open a link in the default browser: "
              "No application is registered as handling this file\n");
}

// A flood of links cannot start more than `limit` threads: with every slot
// taken by a launch that has not returned, the next link is dropped, and a
// slot given back can be used again.
TEST(OpenLinkThread, RunningThreadsAreBounded) {
    // Static: detached threads give their slot back after the test body ends.
    static OpenLinkThreads threads;
    threads.limit = 3;

    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    bool released = false;
    std::vector<std::string> launched;
    const UriLauncher blocking = [&](const std::string& uri) -> Status {
        std::unique_lock lock(mutex);
        launched.push_back(uri);
        ++entered;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        return {};
    };

    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(start_open_link_thread(threads, "https://example.com/" + std::to_string(i),
                                           blocking));
    }
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered == 3; });
    }

    testing::internal::CaptureStderr();
    EXPECT_FALSE(start_open_link_thread(threads, "https://example.com/dropped", blocking));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[corvane-desktop] could not open a link in the default browser: "
              "too many links are being opened at once\n");

    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    for (int running = threads.running.load(); running != 0; running = threads.running.load()) {
        threads.running.wait(running);
    }

    const UriLauncher quick = [&](const std::string& uri) -> Status {
        std::lock_guard lock(mutex);
        launched.push_back(uri);
        ++entered;
        changed.notify_all();
        return {};
    };
    EXPECT_TRUE(start_open_link_thread(threads, "https://example.com/after", quick));
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered == 4; });
    }
    for (int running = threads.running.load(); running != 0; running = threads.running.load()) {
        threads.running.wait(running);
    }

    std::lock_guard lock(mutex);
    std::sort(launched.begin(), launched.end());
    EXPECT_EQ(launched, (std::vector<std::string>{"https://example.com/0", "https://example.com/1",
                                                  "https://example.com/2",
                                                  "https://example.com/after"}));
}

// An address of a scheme nothing handles is refused with the system's reason
// (and no program is started).
TEST(OpenUri, UnhandledSchemeGivesTheSystemsReason) {
    const Status opened = platform::open_uri("x-corvane-no-handler:test");
    ASSERT_FALSE(opened);
    EXPECT_FALSE(opened.error().empty());
}

// An address whose scheme has no handler goes to the program for what it
// holds (here a file, by its content type), and that program too starts
// with nothing blocked and nothing ignored, while the caller keeps its
// ending signals blocked. The program's own outside links only take that way
// on a machine with a virtual file system that reads web addresses, so a
// file's address is opened here, in a fresh process (GLib reads the data
// folders once per process).
TEST(OpenUri, AnAddressWithoutASchemeHandlerOpensInAProgramWithACleanSignalState) {
    // The fresh process runs this test again up to the statement, with a
    // spare folder of its own; the first folder, named to it, is the one used.
    const test::TempDir own;
    constexpr const char* kFolderName = "CORVANE_OPEN_URI_TEST_FOLDER";
    ::setenv(kFolderName, own.path.c_str(), 0);
    const std::filesystem::path folder = std::getenv(kFolderName);
    const auto applications = folder / "data" / "applications";
    // What the opener (cp, which leaves its signal state alone, as a shell
    // would not) saw of itself.
    const auto seen = folder / "seen" / "status";
    const auto document = folder / "document.corvane-test";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (own.path != folder) std::filesystem::remove_all(own.path);
            std::filesystem::create_directories(applications);
            std::filesystem::create_directories(folder / "config");
            std::filesystem::create_directories(folder / "system");
            std::filesystem::create_directories(seen.parent_path());
            std::ofstream(applications / "opener.desktop")
                << "[Desktop Entry]\nType=Application\nName=Opener\nExec=cp -t "
                << seen.parent_path().string()
                << " /proc/self/status %f\nMimeType=application/octet-stream;\n";
            std::ofstream(applications / "mimeapps.list")
                << "[Default Applications]\napplication/octet-stream=opener.desktop\n";
            std::ofstream(document) << std::string("\x01\x02\x00\x03", 4);
            ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
            ::setenv("XDG_DATA_DIRS", (folder / "system").c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
            ::setenv("XDG_CONFIG_DIRS", (folder / "system").c_str(), 1);
            sigset_t ending;
            sigemptyset(&ending);
            for (const int number : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, number);
            pthread_sigmask(SIG_BLOCK, &ending, nullptr);
            const Status opened = platform::open_uri("file://" + document.string());
            if (!opened) std::fprintf(stderr, "not opened: %s\n", opened.error().c_str());
            std::fflush(nullptr);
            std::_Exit(opened ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    ::unsetenv(kFolderName);
    std::optional<test::SignalLines> lines;
    ASSERT_TRUE(test::wait_for([&] {
        lines = test::read_signal_lines(seen);
        return lines.has_value();
    })) << "no program opened it";
    test::expect_clean_signal_state(*lines);
}

}  // namespace
}  // namespace corvane::shell
