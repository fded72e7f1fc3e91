/*
 * Exercises how a status message becomes a JSON object, how it reaches standard error and the page
 * of the window "main", and how a page that comes later is brought up to date. The window tests
 * run an app on a headless backend: a push writes its standard error line at once, while page
 * scripts are looked at only after run_until_idle has let the posted work finish. The flood tests
 * first block the main thread with a posted wait, so that pushes pile up before the page can take
 * them.
 */
#include "viewer/status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "framework/builder.h"
#include "support/framework_helpers.h"
#include "support/headless_backend.h"

namespace corvane::viewer {
namespace {

TEST(ViewerStatus, StatusObjectEscapesOnlyQuotesBackslashesAndControls) {
    struct Case {
        std::string message;
        bool error;
        std::string object;
    };
    // The first control-character literal is split because a hex escape takes every hex digit
    // after it, so "\x01b" would be one character. The explicit lengths 4 and 1 matter for the NUL
    // case, where construction from a plain literal would stop at the first byte and give an empty
    // message. DEL, U+2028, U+2029 and the accented letter must come through unescaped, as must
    // the slash.
    const Case cases[] = {
        {"say \"hi\" \\ now\n", true, R"({"error":true,"message":"say \"hi\" \\ now\n"})"},
        {std::string("a\x01"
                     "b\x1f",
                     4),
         false, R"({"error":false,"message":"a\u0001b\u001f"})"},
        {std::string("\0", 1), true, R"({"error":true,"message":"\u0000"})"},
        {"\b\t\f\r", true, R"({"error":true,"message":"\b\t\f\r"})"},
        {"a/b\x7f\u2028\u2029\u00e9", true,
         "{\"error\":true,\"message\":\"a/b\x7f\u2028\u2029\u00e9\"}"},
        {"", false, R"({"error":false,"message":""})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(status_object(c.message, c.error), c.object) << testing::PrintToString(c.message);
    }
}

class ViewerStatusPush : public testing::Test {
protected:
    // ASSERT_TRUE returns from the function it stands in, so it needs a void one and could not be
    // used in the fixture's constructor. Each test calls this first, since app_ and run_ are empty
    // until then.
    void start(std::vector<fw::WindowConfig> windows) {
        fw::Builder builder;
        auto built = builder.build(test::context_with(std::move(windows)), backend_);
        ASSERT_TRUE(built) << built.error();
        app_.emplace(*built);
        run_.emplace(*app_, backend_);
    }
    std::shared_ptr<test::HeadlessBackend> backend_ = std::make_shared<test::HeadlessBackend>();
    std::optional<fw::App> app_;
    // Members are destroyed in reverse order, so the run goes before the app and the backend it
    // was made from.
    std::optional<test::HeadlessRun> run_;
};

TEST_F(ViewerStatusPush, WithoutWindowMainOnlyStandardErrorHearsIt) {
    start({test::window_config("other")});
    testing::internal::CaptureStderr();
    push_viewer_status(*app_, "quiet\nline", false);
    // The line break inside the message is written as it is; only the page's JSON form escapes it.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[corvane-desktop] quiet\nline\n");
    backend_->run_until_idle();
    EXPECT_TRUE(backend_->webview("other")->scripts.empty());
    focus_main_window(*app_);  // nothing to bring forward; nothing fails
}

TEST_F(ViewerStatusPush, WindowMainGetsTheScriptAndStandardErrorTheLine) {
    start({test::window_config("main")});
    testing::internal::CaptureStderr();
    push_viewer_status(*app_, "Starting \"Corvane\"", false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[corvane-desktop] Starting \"Corvane\"\n");
    backend_->run_until_idle();
    // The two raw literals join into one script. Its && turns the call into a no-op on a page that
    // has not defined __corvaneStatus.
    EXPECT_EQ(backend_->webview("main")->scripts,
              std::vector<std::string>{R"(window.__corvaneStatus && window.__corvaneStatus()"
                                       R"({"error":false,"message":"Starting \"Corvane\""}))"});
}

TEST(ViewerKeptStatus, ALaterPageGetsTheLatestErrorThenTheLatestStatusAfterIt) {
    using Push = std::pair<std::string, bool>;
    struct Case {
        std::vector<Push> pushed;
        std::vector<Push> shown;
    };
    // What is kept is the latest error, then the latest status if it came after that error. In the
    // last case "second" replaces "first" and makes "a" out of date, then "c" replaces "b", which
    // leaves "second" and "c". A status from before the latest error is not shown again.
    const Case cases[] = {
        {{}, {}},
        {{{"one", false}, {"two", false}}, {{"two", false}}},
        {{{"failed", true}}, {{"failed", true}}},
        // The page stays in its error state and shows the latest text.
        {{{"starting", false}, {"failed", true}, {"still starting", false}},
         {{"failed", true}, {"still starting", false}}},
        {{{"first", true}, {"between", false}, {"second", true}}, {{"second", true}}},
        {{{"first", true}, {"a", false}, {"second", true}, {"b", false}, {"c", false}},
         {{"second", true}, {"c", false}}},
    };
    for (const auto& c : cases) {
        auto backend = std::make_shared<test::HeadlessBackend>();
        fw::Builder builder;
        auto built = builder.build(test::context_with({test::window_config("main")}), backend);
        ASSERT_TRUE(built) << built.error();
        fw::App app = *built;
        test::HeadlessRun run(app, backend);
        testing::internal::CaptureStderr();
        for (const auto& [message, error] : c.pushed) push_viewer_status(app, message, error);
        (void)testing::internal::GetCapturedStderr();
        backend->run_until_idle();
        // The pushes have already run scripts on this page. Their count marks where the scripts of
        // show_kept_status begin, so that the comparison below covers those alone.
        const auto before = backend->webview("main")->scripts.size();

        backend->on_main([&] { show_kept_status(*app.webview("main")); });
        backend->run_until_idle();
        const auto scripts = backend->webview("main")->scripts;
        std::vector<std::string> expected;
        for (const auto& [message, error] : c.shown) {
            expected.push_back("window.__corvaneStatus && window.__corvaneStatus(" +
                               status_object(message, error) + ")");
        }
        EXPECT_EQ(std::vector<std::string>(scripts.begin() + before, scripts.end()), expected)
            << testing::PrintToString(c.pushed);
    }
}

TEST_F(ViewerStatusPush, FocusShowsRestoresAndFocusesWindowMain) {
    auto hidden = test::window_config("main");
    hidden.visible = false;
    start({hidden, test::window_config("other")});
    // Together with the hidden start and the focus given to "other", this puts "main" in all three
    // states that focus_main_window has to undo.
    backend_->on_main([&] { (void)backend_->window_op("main", fw::WindowOp::Minimize); });
    backend_->person_focuses("other", true);

    focus_main_window(*app_);
    backend_->run_until_idle();
    const auto main = backend_->window("main");
    EXPECT_TRUE(main->visible);
    EXPECT_FALSE(main->minimized);
    EXPECT_TRUE(main->focused);
    EXPECT_FALSE(backend_->window("other")->focused);
}

}  // namespace
}  // namespace corvane::viewer

namespace corvane::viewer {
namespace {

TEST_F(ViewerStatusPush, AFloodKeepsEveryLineOnStandardErrorButBoundsThePageUpdates) {
    start({test::window_config("main")});
    // The main thread is busy while a runtime floods its error output.
    std::promise<void> release;
    // The posted task captures its own copy of the shared future, which a plain std::future would
    // not allow. The promise has to be fulfilled before run_until_idle, or the task would wait
    // forever.
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(backend_->post([released] { released.wait(); }));

    testing::internal::CaptureStderr();
    constexpr int kLines = 200;
    for (int i = 0; i < kLines; ++i) push_viewer_status(*app_, "line " + std::to_string(i), true);
    const std::string err = testing::internal::GetCapturedStderr();
    release.set_value();
    backend_->run_until_idle();

    // No message here contains a line break, so counting them counts pushes: 200 are expected even
    // while the page is held up.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), kLines);
    const auto scripts = backend_->webview("main")->scripts;
    // The exact number of scripts is left open. Some must arrive, but far fewer than the 200
    // pushes.
    EXPECT_GT(scripts.size(), 0u);
    EXPECT_LT(scripts.size(), 64u);
    // Once the main thread has caught up, updates reach the page again.
    push_viewer_status(*app_, "after", false);
    backend_->run_until_idle();
    // The quotes are part of the search, so it matches the message value in the JSON object. It
    // shows that the bound limits waiting updates and does not shut the page off for good.
    EXPECT_NE(backend_->webview("main")->scripts.back().find("\"after\""), std::string::npos);
}

// Updates beyond the bound are not queued, yet the page still ends as every
// update would have left it: on the latest status, after the latest error.
TEST_F(ViewerStatusPush, AfterAFloodThePageEndsOnTheLatestStatus) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, bool>> last_pushed;  // after 100 error lines
        std::vector<std::pair<std::string, bool>> page_ends_with;
    };
    const Case cases[] = {
        {"errors only", {}, {{"line 99", true}}},
        {"a status after the errors",
         {{"Starting", false}},
         {{"line 99", true}, {"Starting", false}}},
    };
    // Both cases share one app, so the second starts with the scripts of the first already
    // recorded. That is one reason why only the end of the list is compared.
    start({test::window_config("main")});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        ASSERT_TRUE(backend_->post([released] { released.wait(); }));
        testing::internal::CaptureStderr();
        for (int i = 0; i < 100; ++i) push_viewer_status(*app_, "line " + std::to_string(i), true);
        for (const auto& [message, error] : c.last_pushed) push_viewer_status(*app_, message, error);
        (void)testing::internal::GetCapturedStderr();
        release.set_value();
        backend_->run_until_idle();

        const auto scripts = backend_->webview("main")->scripts;
        std::vector<std::string> expected;
        for (const auto& [message, error] : c.page_ends_with) {
            expected.push_back("window.__corvaneStatus && window.__corvaneStatus(" +
                               status_object(message, error) + ")");
        }
        // Guards the iterator arithmetic below, which would step before begin() if fewer scripts
        // had arrived than are expected.
        ASSERT_GE(scripts.size(), expected.size());
        EXPECT_EQ(std::vector<std::string>(
                      scripts.end() - static_cast<std::ptrdiff_t>(expected.size()), scripts.end()),
                  expected);
    }
}

}  // namespace
}  // namespace corvane::viewer
