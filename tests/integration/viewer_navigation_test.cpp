// Window `main` going from the splash page to the viewer: whichever of the
// ready line and the splash page's load comes second navigates, once; a
// waiting place is used by one navigation; the session is applied.
#include <gtest/gtest.h>

#include <fstream>

#include "integration/viewer_harness.h"
#include "app/state.h"
#include "viewer/navigation.h"

namespace corvane::viewer {
namespace {

using test::ViewerHarness;

// at(0) throws when nothing has been recorded yet, so tests wait for the listening event or the
// viewer address first. With several children this is the first one's token.
std::string token_of(const ViewerHarness& h) {
    return h.record_events("listening").at(0).at("token");
}

std::string base_address(const ViewerHarness& h) {
    return "http://127.0.0.1:" + std::to_string(h.port) + "/?token=" + token_of(h);
}

TEST(ViewerNavigation, ReadyLineAfterTheSplashPageNavigatesOnce) {
    ViewerHarness h;
    const auto go = h.dir.path / "go";
    h.set_env("FAKE_VIEWER_READY_ON_FILE", go.string());
    h.start();
    // Waiting for both fixes the order under test: the splash page has loaded before the ready
    // line is allowed, and token_of() has an event to read.
    ASSERT_TRUE(h.wait_until([&] {
        return h.app->state<app::ViewerState>()->fields.lock()->shell_loaded &&
               !h.record_events("listening").empty();
    }));
    // Minimized on purpose, so the last check can only pass if the navigation brought the window
    // forward.
    h.backend->on_main([&] { (void)h.backend->window_op("main", fw::WindowOp::Minimize); });
    // The temporary stream creates the empty file and closes it at once, which lets the child go
    // on.
    std::ofstream{go};

    ASSERT_TRUE(h.wait_until([&] { return h.main_url() == base_address(h); }));
    // Lets queued work finish first, so a second navigation would show up in the list.
    h.backend->run_until_idle();
    EXPECT_EQ(h.backend->navigations(), std::vector<std::string>{"main " + base_address(h)});
    // The window comes forward (its requests may still be on their way).
    EXPECT_TRUE(h.wait_until([&] {
        const auto main = h.backend->window("main");
        return main->visible && main->focused && !main->minimized;
    }));
}

TEST(ViewerNavigation, ReadyLineBeforeTheSplashPageWaitsForItsLoad) {
    ViewerHarness h;
    h.start(/*hold_splash=*/true);
    ASSERT_TRUE(h.wait_until([&] { return h.viewer_address().has_value(); }));
    // The address is known by now, so an empty list after idling shows that the navigation waits
    // for the page and not for the child.
    h.backend->run_until_idle();
    EXPECT_TRUE(h.backend->navigations().empty());
    EXPECT_EQ(h.main_url(), std::nullopt);

    h.backend->release_splash();
    ASSERT_TRUE(h.wait_until([&] { return h.main_url() == base_address(h); }));
    h.backend->run_until_idle();
    EXPECT_EQ(h.backend->navigations(), std::vector<std::string>{"main " + base_address(h)});
}

TEST(ViewerNavigation, WaitingPlaceIsUsedOnceWithTheViewerToken) {
    ViewerHarness h;
    h.start(/*hold_splash=*/true);
    {
        // The held splash page keeps any navigation from running before both fields are set. The
        // block drops the lock before the wait, since the app needs the same fields to store the
        // address.
        auto fields = h.app->state<app::ViewerState>()->fields.lock();
        fields->pending_place = "/?token=evil&path=a%20b&session=s#top";
        fields->session = "linked";
    }
    ASSERT_TRUE(h.wait_until([&] { return h.viewer_address().has_value(); }));
    h.backend->release_splash();
    // The place's own token gives way to the viewer's, `a%20b` is written back as `a+b`, and its
    // `session=s` wins over the stored `linked`. The fragment is kept.
    const std::string place = "http://127.0.0.1:" + std::to_string(h.port) +
                              "/?token=" + token_of(h) + "&path=a+b&session=s#top";
    ASSERT_TRUE(h.wait_until([&] { return h.main_url() == place; }));
    EXPECT_FALSE(h.app->state<app::ViewerState>()->fields.lock()->pending_place);

    // The next navigation is back on the session rule.
    navigate_viewer(*h.app, *h.viewer_address());
    // With no place waiting, the stored session is added to the plain address.
    ASSERT_TRUE(h.wait_until([&] { return h.main_url() == base_address(h) + "&session=linked"; }));
    h.backend->run_until_idle();
    EXPECT_EQ(h.backend->navigations().size(), 2u);
}

TEST(ViewerNavigation, BadAddressIsShownWithoutItsQuery) {
    ViewerHarness h;
    h.start();
    ASSERT_TRUE(h.wait_until([&] { return h.viewer_address().has_value(); }));
    const auto stored = h.viewer_address();

    // 99999 is above the highest port, 65535, so the address does not parse. The status keeps the
    // text up to the path and drops the token and fragment.
    navigate_viewer(*h.app, "http://127.0.0.1:99999/?token=secret-token#frag");
    ASSERT_TRUE(h.wait_until([&] { return !h.statuses().empty(); }));
    EXPECT_EQ(h.statuses().back(),
              std::pair(std::string("bad viewer URL http://127.0.0.1:99999/: it is not a valid "
                                    "absolute URL"),
                        true));
    // A rejected address must not replace the one already held.
    EXPECT_EQ(h.viewer_address(), stored);

    // From here on the state counts as broken, so even the good stored address yields an error
    // status, the second in the list.
    h.app->state<app::ViewerState>()->fields.lock().mark_broken();
    navigate_viewer(*h.app, *stored);
    ASSERT_TRUE(h.wait_until([&] { return h.statuses().size() == 2; }));
    EXPECT_EQ(h.statuses().back(),
              std::pair(std::string("viewer navigation state is unavailable"), true));
}

}  // namespace
}  // namespace corvane::viewer
