// The viewer child's output on the headless app with the stand-in viewer:
// error lines as statuses, the early-exit report, notify lines and lines
// that are not UTF-8 text.
#include <gtest/gtest.h>

#include "integration/viewer_harness.h"
#include "viewer/output_protocol.h"
#include "viewer/supervisor.h"

namespace corvane::viewer {
namespace {

using test::ViewerHarness;

std::vector<std::string> early_exits(const ViewerHarness& h) {
    std::vector<std::string> found;
    for (const auto& [message, error] : h.statuses()) {
        if (message.starts_with(kEarlyExitMessage) && error) found.push_back(message);
    }
    return found;
}

TEST(ViewerOutput, EarlyExitShowsTheLastFiveErrorLines) {
    ViewerHarness h;
    h.set_env("FAKE_VIEWER_STDERR", "a\\nb\\nc\\nd\\ne\\nf\\ng\\n");
    h.set_env("FAKE_VIEWER_EXIT_CODES", "3,-");
    h.start();
    ASSERT_TRUE(h.wait_until([&] { return h.viewer_address().has_value(); }));

    const auto statuses = h.statuses();
    const std::vector<std::pair<std::string, bool>> expected_first = {
        {"a", true}, {"b", true},
        {"c", true}, {"d", true},
        {"e", true}, {"f", true},
        {"g", true}, {std::string(kEarlyExitMessage) + "\n\nc\nd\ne\nf\ng", true},
    };
    ASSERT_GE(statuses.size(), expected_first.size());
    EXPECT_EQ(std::vector(statuses.begin(), statuses.begin() + 8), expected_first);
    EXPECT_EQ(std::string(kEarlyExitMessage).size(), 116u);
    // The second child printed the same error lines and then opened the viewer.
    EXPECT_EQ(early_exits(h).size(), 1u);
    EXPECT_EQ(h.record_events("start").size(), 2u);
}

TEST(ViewerOutput, EarlyExitWithoutErrorLinesShowsTheMessageAlone) {
    ViewerHarness h;
    h.set_env("FAKE_VIEWER_EXIT_CODE", "0");
    h.start();
    ASSERT_TRUE(h.wait_until([&] { return !early_exits(h).empty(); }));
    EXPECT_EQ(early_exits(h), std::vector<std::string>{std::string(kEarlyExitMessage)});
    ASSERT_TRUE(h.wait_until([&] { return !h.child_pid(); }));
    EXPECT_EQ(h.record_events("start").size(), 1u);
}

// A runtime that writes an error line at once, before the splash page has
// loaded: the page is handed the line once it has.
TEST(ViewerOutput, AnErrorLineBeforeTheSplashPageLoadsReachesItAfterItsLoad) {
    ViewerHarness h;
    h.set_env("FAKE_VIEWER_STDERR", "port taken\\n");
    h.set_env("FAKE_VIEWER_NO_READY", "1");
    h.start(/*hold_splash=*/true);
    ASSERT_TRUE(h.wait_until([&] { return h.shown("port taken"); }));
    const auto before = h.statuses().size();
    h.backend->release_splash();
    ASSERT_TRUE(h.wait_until([&] { return h.statuses().size() > before; }));
    EXPECT_EQ(h.statuses().back(), std::pair(std::string("port taken"), true));
}

// Lines that are not UTF-8, or too long, are passed over and the reading goes on.
TEST(ViewerOutput, BadLinesDoNotEndTheReading) {
    ViewerHarness h;
    const std::string overlong = "http://127.0.0.1:1/?token=cut " + std::string(70'000, 'x');
    h.set_env("FAKE_VIEWER_STDOUT",
              "\\xff\\xfe http://127.0.0.1:2/?token=bad\\n" + overlong + "\\nplain words\\r\\n");
    h.set_env("FAKE_VIEWER_STDERR", "broken \\xc3 byte\\n" + std::string(70'000, 'y') + "\\n");
    h.set_env("FAKE_VIEWER_NOTIFY", R"([{"title":"After"}])");
    h.start();
    ASSERT_TRUE(
        h.wait_until([&] { return h.posted_titles() == std::vector<std::string>{"After"}; }));

    EXPECT_EQ(h.viewer_address(),
              "http://127.0.0.1:" + std::to_string(h.port) +
                  "/?token=" + h.record_events("listening").at(0).at("token").get<std::string>());
    ASSERT_TRUE(h.wait_until([&] { return h.statuses().size() >= 2; }));
    const auto statuses = h.statuses();
    EXPECT_EQ(statuses[0], std::pair(std::string("broken \xEF\xBF\xBD byte"), true));
    EXPECT_EQ(statuses[1].first, std::string(kMaxLineBytes, 'y'));
    EXPECT_TRUE(early_exits(h).empty());
}

TEST(ViewerOutput, NotifyLinesPostInOrderAndKeepTheBackgroundRule) {
    ViewerHarness h;
    h.set_env("FAKE_VIEWER_NOTIFY", R"([
        {"title":"One","body":"first"},
        "{not json",
        {"title":"   "},
        {"title":"Hidden","background_only":true},
        {"title":"Two","background_only":"true"},
        "{\"title\":\"Three\"} http://127.0.0.1:9/?token=x"
    ])");
    h.set_env("FAKE_VIEWER_STDOUT_AFTER", "CORVANE_DESKTOP_NOTIFY {\"title\":\"Last\"}\\n");
    h.start();
    ASSERT_TRUE(h.wait_until(
        [&] { return !h.posted_titles().empty() && h.posted_titles().back() == "Last"; }));
    // Window main was brought forward by the navigation before the lines
    // arrived, so the background-only one stays unposted.
    EXPECT_EQ(h.posted_titles(), (std::vector<std::string>{"One", "Two", "Last"}));
    EXPECT_EQ(h.backend->navigations().size(), 1u);
}

}  // namespace
}  // namespace corvane::viewer
