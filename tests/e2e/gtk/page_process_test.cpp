// A page's web process on the real GTK backend: scripts tell the code that
// ran them whether they ran, and a page whose process ends is reported and
// loaded again.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "gtk_harness.h"
#include "loopback_server.h"

namespace corvane::test {
namespace {

// Runs `script` in window main's page; what its `done` heard.
Status run_script(GtkApp& app, const std::string& script) {
    auto heard = std::make_shared<std::promise<Status>>();
    auto answer = heard->get_future();
    const Status started =
        app.app().webview("main")->eval(script, [heard](Status done) { heard->set_value(done); });
    if (!started) return started;
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        return fail("no answer");
    }
    return answer.get();
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(GtkPageProcess, AScriptTellsWhetherItRanAndAnEndedPageIsLoadedAgain) {
    LoopbackServer server;
    server.route("/page", html("<p>page</p><script>fetch('/loaded')</script>"));
    GtkApp app;
    ASSERT_TRUE(app.load(server.url("/page")));

    EXPECT_TRUE(run_script(app, "document.title = 'ran'"));
    const Status thrown = run_script(app, "throw new Error('no')");
    ASSERT_FALSE(thrown);
    EXPECT_NE(thrown.error().find("no"), std::string::npos) << thrown.error();

    // The page's process ends while a script runs in it (the script says
    // that it runs, then keeps the page busy).
    const auto requests = [&](const std::string& target) {
        int n = 0;
        for (const auto& request : server.requests()) n += request.target == target ? 1 : 0;
        return n;
    };
    ASSERT_EQ(requests("/loaded"), 1);
    server.route("/busy", html("busy"));
    auto waiting = std::async(std::launch::async, [&] {
        return run_script(app,
                          "const said = new XMLHttpRequest(); said.open('GET', '/busy', false);"
                          "said.send(); for (;;) {}");
    });
    ASSERT_TRUE(eventually([&] { return requests("/busy") == 1; }));
    on_gtk([] { webkit_web_view_terminate_web_process(webview_of(window_titled("Corvane"))); });
    EXPECT_FALSE(waiting.get());
    ASSERT_TRUE(eventually([&] { return contains(app.seen().list(&Seen::run_events), "page ended main"); }));
    ASSERT_TRUE(eventually([&] { return requests("/loaded") == 2; }))
        << "the page was not loaded again";
    EXPECT_EQ(shown_address(app), server.url("/page"));
    EXPECT_TRUE(run_script(app, "document.title = 'again'"));
}

}  // namespace
}  // namespace corvane::test
