// Calls from pages on the real GTK backend: the access check by the
// caller's address, answers tied to their calls, frames refused, events to
// listening pages, and the page's window commands.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "gtk_harness.h"
#include "loopback_server.h"

namespace corvane::test {
namespace {

std::string not_allowed(const std::string& key) { return "Command " + key + " not allowed by ACL"; }

TEST(GtkPageCalls, TheSplashPageAsLocalContentMayCallWindowMainsCommands) {
    GtkApp app;
    EXPECT_EQ(app.invoke_from_page("desktop_titlebar_metrics"),
              (Json{{"ok", true}, {"value", {{"overlay", false}}}}));
    const auto calls = app.seen().call_list();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].local);
    EXPECT_EQ(calls[0].webview, "main");

    // The plug-in and event APIs of the page object go through the same check.
    const auto answers = app.eval(R"(
        const shell = window.__CORVANE_SHELL__;
        const stop = await shell.event.listen("test:event", () => {});
        return [await shell.notification.isPermissionGranted(), typeof stop];)");
    EXPECT_EQ(answers.value_or(nullptr), (Json{true, "function"}));
}

// Window main's capability admits loopback pages at 127.0.0.1 and localhost
// only: another loopback address is another origin, and gets nothing.
TEST(GtkPageCalls, ARemotePageIsCheckedByTheAddressItShowsWhenItCalls) {
    LoopbackServer admitted("127.0.0.1");
    LoopbackServer other("127.0.0.2");
    admitted.route("/page", html("<p>viewer</p>"));
    other.route("/page", html("<p>elsewhere</p>"));
    GtkApp app;

    ASSERT_TRUE(app.load(admitted.url("/page")));
    EXPECT_EQ(app.invoke_from_page("desktop_titlebar_metrics")["ok"], true);
    ASSERT_EQ(app.seen().call_list().size(), 1u);
    EXPECT_FALSE(app.seen().call_list()[0].local);
    EXPECT_EQ(app.seen().call_list()[0].url, admitted.url("/page"));

    ASSERT_TRUE(app.load(other.url("/page")));
    const std::vector<std::pair<std::string, Json>> commands = {
        {"desktop_titlebar_metrics", Json::object()},
        {"plugin:event|listen", {{"event", "test:event"}, {"handler", 1}}},
        {"plugin:window|minimize", Json::object()},
        {"plugin:window|close", Json::object()},
        {"plugin:notification|is_permission_granted", Json::object()},
        {"plugin:webview|print", Json::object()},
    };
    for (const auto& [command, args] : commands) {
        EXPECT_EQ(app.invoke_from_page(command, args),
                  (Json{{"ok", false}, {"error", not_allowed(command)}}))
            << command;
    }
    EXPECT_EQ(app.seen().call_list().size(), 1u);
    EXPECT_TRUE(app.running());
}

// While the program moves window main to another page, the old page still
// runs until the new one commits: its calls keep the old page's address.
TEST(GtkPageCalls, APageBeingReplacedIsStillJudgedByItsOwnAddress) {
    LoopbackServer other("127.0.0.2");
    other.route("/page", html("<p>elsewhere</p>"));
    // A listener that never answers keeps the next load from committing.
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 8), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string admitted_but_pending =
        "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

    GtkApp app;
    ASSERT_TRUE(app.load(other.url("/page")));
    const auto target = url::parse(admitted_but_pending);
    ASSERT_TRUE(target);
    ASSERT_TRUE(app.app().webview("main")->navigate(*target));
    EXPECT_EQ(app.invoke_from_page("desktop_titlebar_metrics"),
              (Json{{"ok", false}, {"error", not_allowed("desktop_titlebar_metrics")}}));
    const auto shown = app.app().webview("main")->url();
    ASSERT_TRUE(shown);
    EXPECT_EQ(url::href(*shown), other.url("/page"));
    EXPECT_TRUE(app.seen().call_list().empty());
    ::close(silent);
}

TEST(GtkPageCalls, EachAnswerGoesToItsOwnCall) {
    // Holds the calls and answers them in the reverse order.
    auto held = std::make_shared<std::vector<std::pair<Json, fw::Responder>>>();
    AppOptions options;
    options.handler = [held](fw::Invoke& call) {
        const auto* args = std::get_if<Json>(&call.payload());
        held->emplace_back(args ? *args : Json(nullptr), std::move(call.responder()));
        if (held->size() == 3) {
            for (auto it = held->rbegin(); it != held->rend(); ++it) it->second.resolve(it->first);
        }
        return true;
    };
    GtkApp app(std::move(options));
    const auto answers = app.eval(R"(
        const invoke = window.__CORVANE_SHELL__.core.invoke;
        const call = (n) => invoke("desktop_titlebar_metrics", { n });
        return await Promise.all([call(0), call(1), call(2)]);)");
    EXPECT_EQ(answers.value_or(nullptr), (Json{{{"n", 0}}, {{"n", 1}}, {{"n", 2}}}));
}

// What a frame finds to call the program with: no page object, and no
// channel of the program's or message handler of the engine's.
constexpr char kFramePage[] = R"(<script>
const handlers = window.webkit && window.webkit.messageHandlers;
const report = { shell: typeof window.__CORVANE_SHELL__, channel: typeof window.__corvaneChannel,
                 handler: typeof (handlers && handlers.corvane) };
parent.postMessage({ host: location.host, report }, "*");
</script>)";

TEST(GtkPageCalls, AFrameInsideThePageCannotCall) {
    LoopbackServer top("127.0.0.1");
    LoopbackServer elsewhere("127.0.0.2");
    top.route("/frame", html(kFramePage));
    elsewhere.route("/frame", html(kFramePage));
    top.route("/page", html("<script>window.reports = [];"
                            "addEventListener('message', (e) => reports.push(e.data));</script>"
                            "<iframe src=\"/frame\"></iframe><iframe src=\"" +
                            elsewhere.url("/frame") + "\"></iframe>"));
    GtkApp app;
    ASSERT_TRUE(app.load(top.url("/page")));
    ASSERT_TRUE(
        eventually([&] { return app.eval("return reports.length").value_or(nullptr) == 2; }));
    const auto reports = app.eval("return reports").value_or(Json::array());
    const Json nothing = {{"shell", "undefined"}, {"channel", "undefined"}, {"handler", "undefined"}};
    for (const auto& entry : reports) EXPECT_EQ(entry["report"], nothing) << entry;
    EXPECT_TRUE(app.seen().call_list().empty());
    // The page's own scripts find no channel either (the page object took
    // it); the page object still calls.
    EXPECT_EQ(app.eval("return typeof window.__corvaneChannel").value_or(nullptr), "undefined");
    EXPECT_EQ(app.invoke_from_page("desktop_titlebar_metrics")["ok"], true);
}

TEST(GtkPageCalls, AnEmittedEventReachesTheListeningPageUntilItStopsListening) {
    GtkApp app;
    ASSERT_TRUE(app.eval(R"(
        const shell = window.__CORVANE_SHELL__;
        window.got = [];
        window.stop = await shell.event.listen("test:ping", (event) => got.push(event));
        await shell.event.listen("test:other", (event) => got.push(event));)"));
    auto got = [&] { return app.eval("return got.map((e) => [e.event, e.payload])"); };

    ASSERT_TRUE(app.app().emit("test:ping", {{"n", 1}}));
    ASSERT_TRUE(eventually([&] { return got().value_or(nullptr).size() == 1; }));
    EXPECT_EQ(got().value_or(nullptr), Json::parse(R"([["test:ping", {"n": 1}]])"));

    ASSERT_TRUE(app.eval("await stop()"));
    ASSERT_TRUE(app.app().emit("test:ping", {{"n", 2}}));
    ASSERT_TRUE(app.app().emit("test:other", {{"n", 3}}));
    ASSERT_TRUE(eventually([&] { return got().value_or(nullptr).size() >= 2; }));
    EXPECT_EQ(got().value_or(nullptr),
              Json::parse(R"([["test:ping", {"n": 1}], ["test:other", {"n": 3}]])"));
}

// Closing from the page and from the window's close button both become a
// close request that the application may prevent.
TEST(GtkPageCalls, ClosingFromThePageOrThePersonIsACloseRequest) {
    auto requests = std::make_shared<int>(0);
    AppOptions options;
    options.on_run_event = [requests](fw::RunEvent& event) {
        auto* window = std::get_if<fw::WindowEvent>(&event);
        auto* close = window ? std::get_if<fw::CloseRequested>(&window->kind) : nullptr;
        if (close && ++*requests == 1) close->prevent();
    };
    GtkApp app(std::move(options));

    EXPECT_EQ(app.eval("await window.__CORVANE_SHELL__.window.getCurrentWindow().close();"
                       "return 'asked'")
                  .value_or(nullptr),
              "asked");
    EXPECT_EQ(on_gtk([] { return webview_windows(); }), 1);

    on_gtk([] { gtk_window_close(window_titled("Corvane")); });
    EXPECT_EQ(app.wait_for_exit(), 0);
    EXPECT_EQ(on_gtk([] { return webview_windows(); }), 0);
    // The loop has ended: work for it is refused.
    EXPECT_FALSE(app.app().run_on_main_thread([] {}));
    // Focus changes come and go with the display; the rest is the sequence.
    auto events = app.seen().list(&Seen::run_events);
    std::erase_if(events,
                  [](const std::string& e) { return e == "focus main" || e == "blur main"; });
    EXPECT_EQ(events, (std::vector<std::string>{"ready", "close main", "close main",
                                                "destroyed main", "exit requested", "exit"}));
}

}  // namespace
}  // namespace corvane::test
