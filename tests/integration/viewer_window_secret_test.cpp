// The window secret sent to the stand-in viewer's standard input, and the
// refusals when it cannot be.
#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "integration/viewer_harness.h"
#include "app/state.h"
#include "viewer/quit.h"
#include "viewer/window_secret.h"

namespace corvane::viewer {
namespace {

using test::ViewerHarness;

std::vector<std::string> input_lines(const ViewerHarness& h) {
    std::vector<std::string> lines;
    for (const auto& e : h.record_events("stdin")) lines.push_back(e.at("line"));
    return lines;
}

std::string line_of(const std::string& secret) {
    return R"({"window_secret":")" + secret + "\"}";
}

TEST(WindowSecret, EachSendMakesANewSecretThatTheRuntimeReceivesFirst) {
    ViewerHarness h;
    h.start();
    ASSERT_TRUE(h.wait_until([&] { return h.child_pid().has_value(); }));

    // Nothing cached: the first read makes and sends one; the next reuses it.
    const auto made = get_window_secret(*h.app);
    ASSERT_TRUE(made) << made.error();
    EXPECT_TRUE(made->made_now);
    const auto reused = get_window_secret(*h.app);
    ASSERT_TRUE(reused);
    EXPECT_EQ(reused->secret, made->secret);
    EXPECT_FALSE(reused->made_now);

    const auto first = send_window_secret(*h.app);
    const auto second = send_window_secret(*h.app);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    for (const auto& secret : {*first, *second}) {
        EXPECT_TRUE(std::regex_match(secret, std::regex("[0-9a-f]{64}"))) << secret;
    }
    EXPECT_EQ(get_window_secret(*h.app)->secret, *second);

    ASSERT_TRUE(h.wait_until([&] { return input_lines(h).size() == 3; }));
    EXPECT_EQ(input_lines(h),
              (std::vector<std::string>{line_of(made->secret), line_of(*first), line_of(*second)}));
}

TEST(WindowSecret, RefusalsLeaveTheCacheAlone) {
    ViewerHarness h;
    h.start();
    ASSERT_TRUE(h.wait_until([&] { return h.child_pid().has_value(); }));
    const auto sent = send_window_secret(*h.app);
    ASSERT_TRUE(sent);
    const auto server = h.app->state<app::ServerProcess>();

    // Another thread holds app::ServerProcess (the stop routine does, for up to 5 s).
    {
        auto held = server->child.lock();
        auto answer = std::async(std::launch::async, [&] { return send_window_secret(*h.app); });
        EXPECT_EQ(answer.get(), Result<std::string>(fail(std::string(kViewerStopping))));
    }

    // No child: stopped. The child's output reader, seeing the end of the
    // child, holds the record a moment too (it decides on a restart): an
    // answer given meanwhile is "stopping", and the next one is the test's.
    const auto settled_answer = [&] {
        Result<std::string> answer = fail(std::string(kViewerStopping));
        EXPECT_TRUE(h.wait_until([&] {
            answer = send_window_secret(*h.app);
            return answer || answer.error() != kViewerStopping;
        }));
        return answer;
    };
    stop_viewer_child(*h.app);
    EXPECT_EQ(settled_answer(), Result<std::string>(fail(std::string(kViewerNotRunning))));

    server->child.lock().mark_broken();
    EXPECT_EQ(settled_answer(), Result<std::string>(fail(std::string(kViewerUnavailable))));

    EXPECT_EQ(get_window_secret(*h.app)->secret, *sent);
    EXPECT_EQ(input_lines(h), std::vector<std::string>{line_of(*sent)});
}

TEST(WindowSecret, NothingCachedGivesTheSendsRefusal) {
    ViewerHarness h;
    h.set_env("CORVANE_BIN", "/nonexistent/corvane-runtime");
    h.start();
    const auto answer = get_window_secret(*h.app);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), kViewerNotRunning);

    auto held = h.app->state<app::ServerProcess>()->child.lock();
    auto stopping = std::async(std::launch::async, [&] { return get_window_secret(*h.app); });
    const auto refused = stopping.get();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kViewerStopping);
}

// A runtime that closed its input, or stopped reading it: the send fails
// within its limit, and the shell goes on.
TEST(WindowSecret, UnreachableRuntimeIsRefusedWithoutStoppingTheShell) {
    for (const std::string mode : {"close", "stall"}) {
        ViewerHarness h;
        h.set_env("FAKE_VIEWER_STDIN", mode);
        h.start();
        ASSERT_TRUE(h.wait_until([&] { return h.viewer_address().has_value(); })) << mode;
        if (mode == "close") {
            ASSERT_TRUE(h.wait_until([&] { return !h.record_events("stdin_closed").empty(); }));
        }

        std::optional<std::string> last_sent;
        Result<std::string> answer = fail("");
        // A stalled runtime takes a pipe's worth of lines first.
        for (int i = 0; i < 5000 && (answer = send_window_secret(*h.app)); ++i) last_sent = *answer;
        ASSERT_FALSE(answer) << mode;
        EXPECT_EQ(answer.error(), kViewerNotReachable) << mode;
        EXPECT_EQ(mode == "close", !last_sent.has_value()) << mode;
        if (last_sent) {
            EXPECT_EQ(get_window_secret(*h.app)->secret, *last_sent);
        }

        // The window still answers, and the child is still the same one.
        EXPECT_TRUE(h.backend->on_main([] {})) << mode;
        EXPECT_TRUE(h.child_pid().has_value()) << mode;
        const auto again = send_window_secret(*h.app);
        EXPECT_EQ(again, Result<std::string>(fail(std::string(kViewerNotReachable)))) << mode;
        // It would not end on its own when its input closes.
        h.stop(std::chrono::milliseconds(0));
    }
}

}  // namespace
}  // namespace corvane::viewer
