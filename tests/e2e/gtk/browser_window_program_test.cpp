// The separate browser window of the real program, driven through the
// stand-in viewer's pages: the placement controls from the viewer page, the
// window as the X server sees it, the addresses the stand-in is asked for,
// what the window refuses, the saved placement across a restart, and the
// program's end with the window shown or hidden.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "common/json.h"
#include "gtk_harness.h"
#include "loopback_server.h"
#include "program_fixture.h"
#include "support/viewer_record.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

class BrowserWindowProgram : public GtkProgram {
protected:
    // Starts the program with the stand-in's driver and a HOME of this test's
    // own; waits for the viewer page in window main.
    void start_program(std::vector<std::pair<std::string, std::string>> env = {}) {
        fs::create_directories(home_);
        env.emplace_back("FAKE_VIEWER_DRIVER", driver_.string());
        env.emplace_back("HOME", home_.string());
        start(env, err_file_);
        main_ = shown_window("Corvane");
        ASSERT_TRUE(main_) << "the program showed no window main";
        ASSERT_GT(viewer_page_loaded(), 0) << "window main never asked for the viewer page";
        const auto listening = read_viewer_events(record_, "listening");
        token_ = listening.back().at("token").get<std::string>();
        port_ = listening.back().at("port").get<int>();
    }

    // A control of browser_chrome from the page of window `label`; its reply
    // as "ok <json>" or "error <json>".
    std::string control(const std::string& label, const Json& request) {
        const Json result = in_page(
            label, "return await window.__CORVANE_SHELL__.core.invoke('browser_chrome', "
                   "{request: " + request.dump() + "});");
        return result.at("ok").get<bool>() ? "ok " + result.at("value").dump()
                                           : "error " + result.at("error").dump();
    }
    std::string saved_placement() {
        const Json settings =
            Json::parse(read_file(home_ / "Library" / "Application Support" /
                                  "app.corvane.desktop" / "browser" / "settings.json"),
                        nullptr, false);
        return settings.is_object() ? settings.value("placement", "none") : "unreadable";
    }
    // The paths of the requests the stand-in saw, in order.
    std::vector<std::string> requested_paths() {
        std::vector<std::string> paths;
        for (const auto& request : read_viewer_events(record_, "request")) {
            paths.push_back(request.at("path"));
        }
        return paths;
    }
    std::optional<Json> request_for(const std::string& path) {
        for (const auto& request : read_viewer_events(record_, "request")) {
            if (request.at("path") == path) return request;
        }
        return std::nullopt;
    }

    void TearDown() override {
        if (HasFailure()) std::fprintf(stderr, "the program's standard error:\n%s", read_file(err_file_).c_str());
        GtkProgram::TearDown();
    }

    fs::path home_ = files_.path / "home";
    fs::path err_file_ = files_.path / "stderr.txt";
    std::optional<ShownWindow> main_;
    std::string token_;
    int port_ = 0;
};

const std::string kWindowPlacement = R"(ok {"placement":"window"})";
const std::string kDockedPlacement = R"(ok {"placement":"docked"})";

TEST_F(BrowserWindowProgram, PopOutShowsTheViewersBrowserPageAloneAndDockBringsItBack) {
    start_program(
        {{"FAKE_VIEWER_RESPONSES", R"({"GET /slow": {"body": "slow", "delay_ms": 300}})"}});
    ASSERT_EQ(in_page("main", R"(
        window.__reveals = 0;
        await window.__CORVANE_SHELL__.event.listen('corvane-browser-reveal',
                                                    function () { window.__reveals += 1; });
        return location.pathname;)")["value"],
              "/");

    ASSERT_EQ(control("main", {{"op", "popOut"}}), kWindowPlacement);
    const auto window = shown_window("Corvane Browser");
    ASSERT_TRUE(window) << "no window titled Corvane Browser";
    EXPECT_EQ(std::pair(window->width, window->height), std::pair(1200, 820));
    EXPECT_EQ(std::pair(window->min_width, window->min_height), std::pair(640, 420));
    EXPECT_EQ(saved_placement(), "window");

    // The window asks for the viewer's start page with main's user agent,
    // and that page moves itself to /browser, where the controls answer.
    const std::string query = "?token=" + token_ + "&view=browser";
    ASSERT_TRUE(eventually([&] { return request_for("/browser" + query).has_value(); }));
    const auto start_page = request_for("/" + query);
    const auto main_page = request_for("/?token=" + token_);
    ASSERT_TRUE(start_page && main_page);
    EXPECT_EQ(start_page->at("headers").at("user-agent"),
              main_page->at("headers").at("user-agent"));
    EXPECT_NE(main_page->at("headers").at("user-agent").get<std::string>().find(
                  "CorvaneDesktop/0.8.0"),
              std::string::npos);
    const std::string state = control("browser", {{"op", "state"}});
    EXPECT_TRUE(state.starts_with(R"(ok {"activeTab":)")) << state;
    EXPECT_NE(state.find(R"("placement":"window")"), std::string::npos) << state;

    // What the window refuses is never shown, opens nothing and is decided
    // before it is requested: the page stays with what it has under way (a
    // request that the stand-in answers a moment later).
    const std::string origin = "http://127.0.0.1:" + std::to_string(port_);
    for (const std::string& target :
         {origin + "/settings?refused=1", origin + "/browser/?refused=2",
          "http://localhost:" + std::to_string(port_) + "/browser?refused=3",
          std::string("about:blank")}) {
        EXPECT_EQ(in_page("browser",
                          "const pending = fetch('/slow').then(r => r.text(), () => 'stopped');"
                          "location.href = " + Json(target).dump() + ";"
                          "return [await pending, location.pathname];")["value"],
                  Json::array({"slow", "/browser"}))
            << target;
    }
    EXPECT_EQ(in_page("browser", "return window.open('/browser?refused=4') === null;")["value"],
              true);
    EXPECT_EQ(in_page("browser", R"(
        const link = document.createElement('a');
        link.href = '/report.txt';
        link.download = 'report.txt';
        document.body.append(link);
        link.click();
        return location.pathname;)")["value"],
              "/browser");

    // Closing only hides it; showWindow brings back the same window.
    ASSERT_TRUE(ask_to_close(window->id));
    ASSERT_TRUE(eventually([&] { return !window_of_process(child_->pid(), "Corvane Browser"); }));
    EXPECT_EQ(control("main", {{"op", "showWindow"}}), kWindowPlacement);
    const auto again = shown_window("Corvane Browser");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, window->id);

    // dock hides it and reveals the pane in main's page.
    EXPECT_EQ(control("browser", {{"op", "dock"}}), kDockedPlacement);
    ASSERT_TRUE(eventually([&] { return !window_of_process(child_->pid(), "Corvane Browser"); }));
    EXPECT_EQ(saved_placement(), "docked");
    EXPECT_EQ(in_page("main", "return window.__reveals;")["value"], 1);

    // Out again, then main closes with the window shown: the program ends.
    EXPECT_EQ(control("main", {{"op", "popOut"}}), kWindowPlacement);
    ASSERT_TRUE(shown_window("Corvane Browser"));
    ASSERT_TRUE(ask_to_close(main_->id));
    expect_clean_end();

    std::map<std::string, int> refused;
    for (const auto& path : requested_paths()) {
        if (path.find("refused=") != std::string::npos) ++refused[path];
    }
    for (const auto& [path, count] : refused) ADD_FAILURE() << path << " reached the stand-in";
    EXPECT_FALSE(fs::exists(home_ / "Downloads" / "report.txt"));
    EXPECT_FALSE(fs::exists(home_ / "report.txt"));
    EXPECT_EQ(read_file(err_file_).find(token_), std::string::npos);

    // A restart reads the placement back.
    record_ = files_.path / "record-again.jsonl";
    start_program();
    const std::string restarted = control("main", {{"op", "state"}});
    EXPECT_NE(restarted.find(R"("placement":"window")"), std::string::npos) << restarted;
    ASSERT_TRUE(ask_to_close(main_->id));
    expect_clean_end();
}

TEST_F(BrowserWindowProgram, SettingsOutliveARestartAndConversationsOpenInMain) {
    start_program();
    ASSERT_EQ(control("main", {{"op", "popOut"}}), kWindowPlacement);
    ASSERT_TRUE(shown_window("Corvane Browser"));
    ASSERT_TRUE(eventually([&] {
        return request_for("/browser?token=" + token_ + "&view=browser").has_value();
    }));
    EXPECT_EQ(control("browser", {{"op", "searchEngine"}, {"engine", "bing"}}), "ok null");
    EXPECT_EQ(control("browser", {{"op", "adBlocking"}, {"enabled", false}}), "ok null");
    const std::string lan = "http://192.168.1.20:3000";
    EXPECT_EQ(control("browser", {{"op", "approveOrigin"}, {"origin", lan}}),
              R"(ok {"origin":")" + lan + R"("})");
    const Json saved = Json::parse(read_file(home_ / "Library" / "Application Support" /
                                             "app.corvane.desktop" / "browser" /
                                             "settings.json"),
                                   nullptr, false);
    ASSERT_TRUE(saved.is_object());
    EXPECT_EQ(saved.value("placement", ""), "window");
    EXPECT_EQ(saved.value("searchEngine", ""), "bing");
    EXPECT_EQ(saved.value("adBlocking", true), false);
    EXPECT_EQ(saved.value("approvedOrigins", Json::array()), Json::array({lan}));

    // A conversation opened from window browser: window main asks for it.
    EXPECT_EQ(control("browser", {{"op", "openConversation"}, {"session", "conv-1"}}), "ok null");
    ASSERT_TRUE(eventually([&] {
        for (const auto& path : requested_paths()) {
            if (path.starts_with("/?session=conv-1")) return true;
        }
        return false;
    }));
    ASSERT_TRUE(ask_to_close(main_->id));
    expect_clean_end();

    record_ = files_.path / "record-again.jsonl";
    start_program();
    const Json state = in_page("main",
                               "return await window.__CORVANE_SHELL__.core.invoke('browser_chrome',"
                               " {request: {op: 'state'}});")["value"];
    EXPECT_EQ(state.value("placement", ""), "window");
    EXPECT_EQ(state.value("searchEngine", ""), "bing");
    EXPECT_EQ(state.value("approvedOrigins", Json::array()), Json::array({lan}));
    EXPECT_EQ(saved_placement(), "window");
    ASSERT_TRUE(ask_to_close(main_->id));
    expect_clean_end();
}

// The browser page's rule is a top-level one: a frame inside the page loads
// whatever its address (the page itself cannot leave: see above).
TEST_F(BrowserWindowProgram, AFrameInTheBrowserPageLoads) {
    LoopbackServer proxy;
    proxy.route("http://outside.test/frame",
                html("<p>frame</p><script>parent.postMessage('frame', '*')</script>"));
    const fs::path page = files_.path / "browser.html";
    std::ofstream(page) << "<script>window.received = [];"
                           "addEventListener('message', e => window.received.push(e.data));"
                           "</script><iframe src=\"http://outside.test/frame\"></iframe>";
    start_program({{"FAKE_VIEWER_BROWSER_PAGE", page.string()},
                   {"http_proxy", proxy.url("")}});
    ASSERT_EQ(control("main", {{"op", "popOut"}}), kWindowPlacement);
    ASSERT_TRUE(shown_window("Corvane Browser"));
    Json received;
    ASSERT_TRUE(eventually([&] {
        received = in_page("browser", "return window.received || [];")["value"];
        return received == Json::array({"frame"});
    })) << received.dump();

    EXPECT_EQ(in_page("browser", "return location.pathname;")["value"], "/browser");
    EXPECT_EQ(proxy.requests().size(), 1u);
    ASSERT_TRUE(ask_to_close(main_->id));
    expect_clean_end();
}

// A person's click on a `target="_top"` link to about:blank in a frame of
// another site would replace the page with nothing the window can see
// coming (no request, no announcement): the page stays, keeps its state and
// answers.
TEST_F(BrowserWindowProgram, AFrameCannotTakeTheBrowserPageAway) {
    LoopbackServer proxy;
    proxy.route("http://outside.test/framed",
                html("<body style=\"margin:0\"><a target=\"_top\" href=\"about:blank\" "
                     "onclick=\"parent.postMessage('clicked', '*')\" "
                     "style=\"display:block;width:300px;height:150px\">blank</a>"
                     "<script>parent.postMessage('framed', '*')</script></body>"));
    const fs::path page = files_.path / "browser.html";
    std::ofstream(page)
        << "<body style=\"margin:0\"><script>window.received = []; window.kept = 'kept';"
           "addEventListener('message', e => window.received.push(e.data));</script>"
           "<iframe src=\"http://outside.test/framed\" "
           "style=\"border:0;width:300px;height:150px;display:block\"></iframe>"
           "<button style=\"display:block;width:300px;height:100px\" "
           "onclick=\"received.push('second')\">second</button></body>";
    start_program({{"FAKE_VIEWER_BROWSER_PAGE", page.string()},
                   {"http_proxy", proxy.url("")}});
    ASSERT_EQ(control("main", {{"op", "popOut"}}), kWindowPlacement);
    const auto window = shown_window("Corvane Browser");
    ASSERT_TRUE(window);
    const auto received_has = [&](const std::string& message) {
        Json received;
        const bool has = eventually([&] {
            received = in_page("browser", "return window.received || [];")["value"];
            return received.is_array() && std::ranges::find(received, Json(message)) !=
                                              received.end();
        });
        if (!has) ADD_FAILURE() << "no " << message << " in " << received.dump();
        return has;
    };
    ASSERT_TRUE(received_has("framed"));

    ASSERT_TRUE(click_in(window->id, 150, 75));
    ASSERT_TRUE(received_has("clicked"));
    // A second click, below the frame, reaches the page after the first one's
    // navigation was decided.
    ASSERT_TRUE(click_in(window->id, 150, 200));
    ASSERT_TRUE(received_has("second"));
    EXPECT_EQ(in_page("browser", "return [location.pathname, window.kept];")["value"],
              Json::array({"/browser", "kept"}));
    const std::string state = control("browser", {{"op", "state"}});
    EXPECT_TRUE(state.starts_with(R"(ok {"activeTab":)")) << state;
    EXPECT_EQ(proxy.requests().size(), 1u);
    ASSERT_TRUE(ask_to_close(main_->id));
    expect_clean_end();
}

TEST_F(BrowserWindowProgram, EndsCleanlyOnTerminationWithTheBrowserWindowHidden) {
    start_program();
    ASSERT_EQ(control("main", {{"op", "showWindow"}}), kDockedPlacement);
    const auto window = shown_window("Corvane Browser");
    ASSERT_TRUE(window);
    ASSERT_TRUE(ask_to_close(window->id));
    ASSERT_TRUE(eventually([&] { return !window_of_process(child_->pid(), "Corvane Browser"); }));
    ASSERT_EQ(::kill(child_->pid(), SIGTERM), 0);
    expect_clean_end();
}

}  // namespace
}  // namespace corvane::test
