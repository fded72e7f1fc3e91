// The quit review script in the web engine: it hands the review to the
// page's own quit hook, or, on a page without one, cancels the check and
// tells the person why Corvane kept running; on a page still loading it acts
// once, on the load event or on its fallback timer, whichever comes first.
// On a page that is ready, a review it cannot carry out fails its run.
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "gtk_harness.h"
#include "loopback_server.h"
#include "viewer/quit.h"

namespace corvane::test {
namespace {

// A page that counts the calls of its quit hook once it defines one, and
// records its status messages.
constexpr const char* kPage = R"(<!doctype html><script>
window.__asked = 0;
window.__statuses = [];
window.__defineHook = function () { window.__corvaneRequestQuit = function () { window.__asked++; }; };
window.__corvaneStatus = function (status) { window.__statuses.push(status); };
</script><p>viewer</p>)";

// Makes the page look as if it were still loading, with timers the test runs itself.
constexpr const char* kStillLoading = R"(
    Object.defineProperty(document, "readyState", { get: () => "loading", configurable: true });
    window.__timers = [];
    window.__cleared = [];
    window.setTimeout = (fn, ms) => window.__timers.push({ fn, ms });
    window.clearTimeout = (id) => window.__cleared.push(id);
    return null;)";

const Json kCancel = {{"decision", "cancel"}, {"workIds", Json::array()}};

std::vector<Json> decisions(GtkApp& app) {
    std::vector<Json> found;
    for (const auto& call : app.seen().call_list()) {
        if (call.command == "desktop_quit_decision") found.push_back(call.args);
    }
    return found;
}

// Evaluates the review script in window main, the way the quit check does.
void review(GtkApp& app) {
    ASSERT_TRUE(app.app().webview("main")->eval(viewer::quit_review_script()));
    // Scripts run in order: this one runs after the review script has.
    ASSERT_TRUE(app.eval("return null;"));
}

Json page_value(GtkApp& app, const std::string& expression) {
    return app.eval("return " + expression + ";").value_or("eval failed");
}

TEST(GtkQuitReview, TheSplashPageCancelsAndShowsWhyCorvaneKeptRunning) {
    GtkApp app;
    review(app);
    ASSERT_TRUE(eventually([&] { return !decisions(app).empty(); }));
    EXPECT_EQ(decisions(app), std::vector<Json>{kCancel});
    EXPECT_EQ(page_value(app, R"(document.getElementById("status").textContent)"),
              std::string(viewer::kKeptRunningWhileLoading));
}

TEST(GtkQuitReview, APageWithAQuitHookReviewsTheWorkItself) {
    LoopbackServer viewer;
    viewer.route("/", html(kPage));
    GtkApp app;
    for (const bool loading : {false, true}) {
        ASSERT_TRUE(app.load(viewer.url("/")));
        if (loading) {
            ASSERT_TRUE(app.eval(kStillLoading));
        }
        ASSERT_TRUE(app.eval("window.__defineHook(); return null;"));
        review(app);
        EXPECT_EQ(page_value(app, "window.__asked"), 1) << loading;
        // A hook defined in time needs no fallback timer.
        if (loading) {
            EXPECT_EQ(page_value(app, "window.__timers.length"), 0);
        }
    }
    EXPECT_TRUE(decisions(app).empty());
}

TEST(GtkQuitReview, APageStillLoadingIsReviewedOnceOnLoadOrAfterTheFallback) {
    LoopbackServer viewer;
    viewer.route("/", html(kPage));
    GtkApp app;

    // The load event comes first, and the page has defined its hook by then.
    ASSERT_TRUE(app.load(viewer.url("/")));
    ASSERT_TRUE(app.eval(kStillLoading));
    review(app);
    EXPECT_EQ(page_value(app, "window.__timers.map((t) => t.ms)"), Json({15000}));
    EXPECT_EQ(page_value(app, "window.__asked"), 0);
    ASSERT_TRUE(app.eval(R"(
        window.__defineHook();
        window.dispatchEvent(new Event("load"));
        window.dispatchEvent(new Event("load"));
        window.__timers[0].fn();
        return null;)"));
    EXPECT_EQ(page_value(app, "window.__asked"), 1);
    EXPECT_EQ(page_value(app, "window.__cleared.length"), 1);
    EXPECT_TRUE(decisions(app).empty());

    // The fallback timer comes first, and the page never defined a hook.
    ASSERT_TRUE(app.load(viewer.url("/")));
    ASSERT_TRUE(app.eval(kStillLoading));
    review(app);
    ASSERT_TRUE(app.eval(R"(
        window.__timers[0].fn();
        window.__defineHook();
        window.dispatchEvent(new Event("load"));
        return null;)"));
    ASSERT_TRUE(eventually([&] { return !decisions(app).empty(); }));
    EXPECT_EQ(decisions(app), std::vector<Json>{kCancel});
    EXPECT_EQ(page_value(app, "window.__asked"), 0);
    EXPECT_EQ(page_value(app, "window.__statuses"),
              Json::array({{{"message", std::string(viewer::kKeptRunningWhileLoading)},
                            {"error", false}}}));
}

// The quit check hears that the review could not run: the page's hook
// throws, or the page has no hook and its page object cannot answer (the
// page took its core away). Nothing is decided and no status says Corvane
// kept running.
TEST(GtkQuitReview, AReviewThePageCannotCarryOutFailsItsRun) {
    LoopbackServer viewer;
    viewer.route("/", html(kPage));
    GtkApp app;
    struct Case {
        const char* what;
        const char* page;  // run in the page first
        const char* reason;
    };
    const Case cases[] = {
        {"the hook throws",
         R"(window.__corvaneRequestQuit = function () { throw new Error("no review here"); };
            return null;)",
         "no review here"},
        {"no hook and no page object to answer through",
         "delete window.__CORVANE_SHELL__.core; return null;", "no page object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(app.load(viewer.url("/")));
        ASSERT_TRUE(app.eval(c.page));
        auto told = std::make_shared<std::promise<Status>>();
        auto heard = told->get_future();
        ASSERT_TRUE(app.app().webview("main")->eval(
            viewer::quit_review_script(), [told](const Status& done) { told->set_value(done); }));
        ASSERT_EQ(heard.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        const Status ran = heard.get();
        ASSERT_FALSE(ran);
        EXPECT_NE(ran.error().find(c.reason), std::string::npos) << ran.error();
        EXPECT_EQ(page_value(app, "window.__statuses"), Json::array());
    }
    EXPECT_TRUE(decisions(app).empty());
}

}  // namespace
}  // namespace corvane::test
