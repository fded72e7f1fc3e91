// The background-only rule of the viewer's notifications, against the state
// of window `main` on the headless backend.
#include <gtest/gtest.h>

#include "framework/builder.h"
#include "app/notification_delivery.h"
#include "support/framework_helpers.h"
#include "support/headless_backend.h"

namespace corvane::shell {
namespace {

// The poster points back at this object, so it has to outlive every call of the poster. A title is
// noted before the answer is returned, so failed posts are listed as well.
struct Posted {
    std::vector<std::string> titles;
    Status answer;
    app::ToastPoster poster() {
        return [this](const app::NotificationRequest& request) {
            titles.push_back(request.title);
            return answer;
        };
    }
};

// The case table below fills these by position: focused, visible, minimized.
struct Window {
    bool focused, visible, minimized;
};

// Runs `app::deliver_notification` on the main thread of an app whose window
// `main` is in the given state (or that has no window `main`).
std::vector<std::string> deliver(std::optional<Window> state, bool background_only,
                                 Status answer = {}) {
    auto backend = std::make_shared<test::HeadlessBackend>();
    // The window `other` is there in every case, so the app still has a window when `main` is left
    // out.
    std::vector<fw::WindowConfig> windows = {test::window_config("other")};
    if (state) windows.push_back(test::window_config("main"));
    fw::Builder builder;
    auto app = builder.build(test::context_with(windows), backend);
    EXPECT_TRUE(app) << app.error();
    test::HeadlessRun run(*app, backend);
    if (state) {
        backend->on_main([&] {
            (void)backend->window_op("main",
                                     state->visible ? fw::WindowOp::Show : fw::WindowOp::Hide);
            if (state->minimized) (void)backend->window_op("main", fw::WindowOp::Minimize);
        });
        // Focus is set after the window operations, so whatever they do to it, the value from
        // `state` is the last one applied.
        backend->person_focuses("main", state->focused);
    }
    Posted posted{.titles = {}, .answer = std::move(answer)};
    // The lambda captures locals by reference and the titles are read right after, so this relies
    // on on_main() returning only once the task has run.
    backend->on_main([&] {
        app::deliver_notification(*app,
                             {.title = "T",
                              .subtitle = "",
                              .body = "",
                              .place = std::nullopt,
                              .background_only = background_only},
                             posted.poster());
    });
    return posted.titles;
}

TEST(NotificationDelivery, BackgroundOnlyIsHeldWhileThePersonLooksAtWindowMain) {
    struct Case {
        std::optional<Window> main;
        bool background_only;
        bool posted;
    };
    // The first two rows differ only in the flag. The next three each break one condition of
    // looking at the window: not focused, not visible, minimized. The last has no `main` at all.
    // Only the first row holds the notification back.
    const Case cases[] = {
        {Window{true, true, false}, true, false}, {Window{true, true, false}, false, true},
        {Window{false, true, false}, true, true}, {Window{true, false, false}, true, true},
        {Window{true, true, true}, true, true},   {std::nullopt, true, true},
    };
    for (const auto& c : cases) {
        const auto titles = deliver(c.main, c.background_only);
        EXPECT_EQ(titles.size(), c.posted ? 1u : 0u)
            << (c.main ? testing::PrintToString(
                             std::vector{c.main->focused, c.main->visible, c.main->minimized})
                       : "no main")
            << " background_only=" << c.background_only;
    }
}

TEST(NotificationDelivery, AFailedPostIsOnlyWrittenToStandardError) {
    // Capturing starts before the delivery, and the text is compared whole, so any further output
    // on standard error would fail the test.
    testing::internal::CaptureStderr();
    // Without the background-only flag the window's state plays no part, so the poster is reached
    // and its failure is what gets reported.
    const auto titles = deliver(std::nullopt, false, fail("no-notifier"));
    EXPECT_EQ(titles, std::vector<std::string>{"T"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[corvane-desktop] a notification could not be posted: no-notifier\n");
}

}  // namespace
}  // namespace corvane::shell
