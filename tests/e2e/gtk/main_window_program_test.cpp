// Window main of the real program keeps the viewer's page whatever the page
// or a frame in it asks for: a frame's `_top` link to about:blank, a burst of
// navigations to outside addresses, a data: address at the top. Outside
// addresses go through a recording stand-in proxy, and the default browser
// is a recorder that the program finds as the handler of web addresses in
// the test's own data and configuration folders. A frame of another
// loopback origin moves the window only with a person's action. A page's
// own dialog is named without the viewer's token.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/json.h"
#include "gtk_harness.h"
#include "loopback_server.h"
#include "program_fixture.h"
#include "support/viewer_record.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

// The viewer page: a frame of another site in its top left corner, whose
// link leads the top window to about:blank and tells the page it was
// clicked; the page counts every sign of being left and keeps a request of
// its own under way on demand (the stand-in answers it 2 s later).
constexpr const char* kViewerPage = R"html(<!doctype html><body style="margin:0">
<iframe src="http://outside.test/framed"
        style="border:0;width:300px;height:150px;display:block"></iframe>
<script>
window.kept = 'kept';
window.left = [];
window.received = [];
addEventListener('beforeunload', () => window.left.push('beforeunload'));
addEventListener('pagehide', () => window.left.push('pagehide'));
addEventListener('message', (event) => window.received.push(String(event.data)));
window.slow = (round) => fetch('/slow?round=' + round).then((r) => r.text(), () => 'dropped');
</script></body>)html";

constexpr const char* kFramed = R"html(<body style="margin:0">
<a target="_top" href="about:blank" onclick="parent.postMessage('clicked', '*')"
   style="display:block;width:300px;height:150px">blank</a>
<script>parent.postMessage('framed', '*')</script></body>)html";

class MainWindowProgram : public GtkProgram {
protected:
    void SetUp() override {
        // The default browser: a program that writes down each address it is given.
        const fs::path recorder = files_.path / "default-browser";
        std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_.string()
                                << "'\n";
        fs::permissions(recorder, fs::perms::owner_all);
        fs::create_directories(data_ / "applications");
        fs::create_directories(config_);
        std::ofstream(data_ / "applications" / "recorder.desktop")
            << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder.string()
            << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
        std::ofstream(config_ / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/http=recorder.desktop\n"
               "x-scheme-handler/https=recorder.desktop\n";
        std::ofstream(page_) << kViewerPage;
        proxy_.route("http://outside.test/framed", html(kFramed));
    }

    void start_program() {
        fs::create_directories(files_.path / "home");
        start({{"FAKE_VIEWER_DRIVER", driver_.string()},
               {"FAKE_VIEWER_PAGE", page_.string()},
               {"FAKE_VIEWER_RESPONSES",
                R"({"GET /slow": {"body": "answered", "delay_ms": 2000}})"},
               {"HOME", (files_.path / "home").string()},
               {"XDG_DATA_HOME", data_.string()},
               {"XDG_CONFIG_HOME", config_.string()},
               {"http_proxy", proxy_.url("")}},
              err_file_);
        main_ = shown_window("Corvane");
        ASSERT_TRUE(main_) << "the program showed no window main";
        ASSERT_GT(viewer_page_loaded(), 0) << "window main never asked for the viewer page";
        const auto listening = read_viewer_events(record_, "listening");
        token_ = listening.back().at("token").get<std::string>();
        origin_ = "http://127.0.0.1:" + std::to_string(listening.back().at("port").get<int>());
        page_address_ = origin_ + "/?token=" + token_;
    }

    Json main_page(const std::string& body) {
        const Json result = in_page("main", body);
        if (!result.value("ok", false)) ADD_FAILURE() << result.dump();
        return result.value("value", Json(nullptr));
    }

    bool received(const std::string& message) {
        return eventually([&] {
            const Json list = main_page("return window.received;");
            return list.is_array() && std::ranges::find(list, Json(message)) != list.end();
        });
    }

    // The addresses the default browser was given, in order.
    std::vector<std::string> opened() {
        std::vector<std::string> lines;
        std::istringstream text(read_file(opened_));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines;
    }

    // The page of round `round` started its slow request before it acts;
    // afterwards the request was answered (not dropped), the page is the
    // same document at the same address, and it was never told it is left.
    void expect_page_kept(int round) {
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_EQ(main_page("return [await window.pending, location.href, window.kept, "
                            "window.left];"),
                  Json::array({"answered", page_address_, "kept", Json::array()}));
        EXPECT_EQ(requests_for("/slow?round=" + std::to_string(round)), 1);
        EXPECT_EQ(requests_for("/?token=" + token_), 1) << "the viewer page was loaded again";
    }

    void begin_round(int round) {
        ASSERT_EQ(main_page("window.pending = slow(" + std::to_string(round) + "); return true;"),
                  true);
        ASSERT_TRUE(eventually(
            [&] { return requests_for("/slow?round=" + std::to_string(round)) == 1; }));
    }

    std::vector<std::string> proxied() {
        std::vector<std::string> targets;
        for (const auto& request : proxy_.requests()) targets.push_back(request.target);
        return targets;
    }

    void TearDown() override {
        if (HasFailure()) {
            std::fprintf(stderr, "the program's standard error:\n%s", read_file(err_file_).c_str());
        }
        GtkProgram::TearDown();
    }

    LoopbackServer proxy_;
    fs::path data_ = files_.path / "data";
    fs::path config_ = files_.path / "config";
    fs::path page_ = files_.path / "viewer.html";
    fs::path opened_ = files_.path / "opened.txt";
    fs::path err_file_ = files_.path / "stderr.txt";
    std::optional<ShownWindow> main_;
    std::string token_, origin_, page_address_;
};

TEST_F(MainWindowProgram, ThePageStaysWhateverItOrAFrameInItAsksFor) {
    start_program();
    ASSERT_TRUE(received("framed"));

    // A person clicks the frame's `_top` link to about:blank.
    begin_round(1);
    ASSERT_TRUE(click_in(main_->id, 150, 75));
    ASSERT_TRUE(received("clicked"));
    expect_page_kept(1);

    // Ten navigations in one task: the last opens, once; none is requested.
    begin_round(2);
    ASSERT_EQ(main_page("for (let i = 0; i < 10; ++i) {"
                        "  navigation.navigate('http://outside.test/burst/' + i)"
                        "      .finished.catch(() => {});"
                        "}"
                        "return true;"),
              true);
    ASSERT_TRUE(eventually([&] { return !opened().empty(); }));
    expect_page_kept(2);

    // A data: address at the top, by script and by window.open in the same window.
    int round = 2;
    for (const std::string script :
         {"location.href = 'data:text/html,<p>gone</p>';",
          "window.open('data:text/html,<p>gone</p>', '_self');"}) {
        SCOPED_TRACE(script);
        begin_round(++round);
        ASSERT_EQ(main_page(script + "return true;"), true);
        expect_page_kept(round);
    }

    ASSERT_TRUE(ask_to_close(main_->id));
    expect_clean_end();
    EXPECT_EQ(opened(), std::vector<std::string>{"http://outside.test/burst/9"});
    EXPECT_EQ(proxied(), std::vector<std::string>{"http://outside.test/framed"});
}

// The viewer page holds a frame of another loopback origin (another port).
// Without a person's action, what that frame sends the top to is refused
// before it is asked of any server: the viewer's page stays, answers, and
// nothing reaches the default browser. Once a person has used the page, the
// page also keeps the request it had under way. A person's click on the
// frame's `_top` link to an outside address hands that address to the
// default browser, once. What is refused is said on standard error, naming
// the asker as it is.
TEST_F(MainWindowProgram, AFrameOfAnotherOriginMovesTheWindowOnlyForAPersonsAction) {
    LoopbackServer other;
    const auto tries = [&](const std::string& name, const std::string& script) {
        other.route("/" + name, html("<body><form id=\"form\" method=\"post\" target=\"_top\" "
                                     "action=\"/posted\"></form><script>" + script +
                                     ";parent.postMessage('tried " + name + "', '*')</script>"
                                     "</body>"));
    };
    tries("location", "top.location = '" + other.url("/taken") + "'");
    tries("redirect", "top.location = '" + other.url("/bounce") + "'");
    tries("form", "document.getElementById('form').submit()");
    Reply bounce = html("");
    bounce.status = 302;
    bounce.headers = {{"Location", "http://outside.test/bounced"}};
    other.route("/bounce", bounce);
    for (const char* path : {"/taken", "/posted"}) other.route(path, html("taken"));
    other.route("/clicks",
                html("<body style=\"margin:0\"><a target=\"_top\" "
                     "href=\"http://outside.test/clicked\" style=\"display:block;width:300px;"
                     "height:150px\">out</a><script>parent.postMessage('tried clicks', '*')"
                     "</script></body>"));
    std::ofstream(page_) << R"html(<!doctype html><body style="margin:0">
<iframe id="frame" style="border:0;width:300px;height:150px;display:block"></iframe>
<div style="height:300px">the viewer</div>
<script>
window.kept = 'kept';
window.left = [];
window.received = [];
addEventListener('pagehide', () => window.left.push('pagehide'));
addEventListener('message', (event) => window.received.push(String(event.data)));
window.slow = (round) => fetch('/slow?round=' + round).then((r) => r.text(), () => 'dropped');
</script></body>)html";
    start_program();

    const auto page_stays = [&] {
        EXPECT_EQ(main_page("return [location.href, window.kept, window.left, "
                            "await window.__CORVANE_SHELL__.core.invoke("
                            "'desktop_titlebar_metrics')];"),
                  Json::array({page_address_, "kept", Json::array(), {{"overlay", false}}}));
        EXPECT_EQ(requests_for("/?token=" + token_), 1) << "the viewer page was loaded again";
    };
    const auto frame_shows = [&](const std::string& name) {
        ASSERT_EQ(main_page("document.getElementById('frame').src = '" + other.url("/" + name) +
                            "'; return true;"),
                  true);
        ASSERT_TRUE(received("tried " + name));
    };
    const auto kept_from = [](const std::string& address) {
        return "tried to move the window to " + address + " without a person's action";
    };
    const struct {
        std::string name;
        std::string refused;  // the address the window is kept from
        std::string said;     // on standard error
        bool page_used;       // a person clicked the viewer's page before
    } rows[] = {
        {"location", other.url("/taken"), kept_from(other.url("/taken")), false},
        {"redirect", other.url("/bounce"), kept_from(other.url("/bounce")), false},
        // The engine takes a frame's form aimed at the top without a
        // person's action for a request of a new window.
        {"form", other.url("/posted"),
         "asked for a new window (" + other.url("/posted") + ") without a person's action", false},
        {"location", other.url("/taken"), kept_from(other.url("/taken")), true},
    };
    int round = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name + (row.page_used ? ", the page used" : ""));
        const std::string& said = row.said;
        const auto times_said = [&] {
            const std::string err = read_file(err_file_);
            int times = 0;
            for (auto at = err.find(said); at != std::string::npos; at = err.find(said, at + 1)) {
                ++times;
            }
            return times;
        };
        const int said_before = times_said();
        if (row.page_used) {
            ASSERT_TRUE(click_in(main_->id, 150, 300));
        }
        begin_round(++round);
        frame_shows(row.name);
        ASSERT_TRUE(eventually([&] { return times_said() == said_before + 1; }))
            << read_file(err_file_);
        page_stays();
        if (row.page_used) {
            EXPECT_EQ(main_page("return await window.pending;"), "answered");
        }
    }

    // The viewer's own request for a blank window names no page: it is
    // said as it is, not as another site's.
    ASSERT_EQ(main_page("window.open('about:blank'); return true;"), true);
    ASSERT_TRUE(eventually([&] {
        return read_file(err_file_).find("a page that did not say which it is asked for a new "
                                         "window (about:blank)") != std::string::npos;
    })) << read_file(err_file_);
    EXPECT_EQ(read_file(err_file_).find("another site"), std::string::npos);

    // A person's click on the frame's `_top` link to an outside address.
    frame_shows("clicks");
    ASSERT_TRUE(click_in(main_->id, 150, 75));
    ASSERT_TRUE(eventually([&] { return !opened().empty(); }));
    page_stays();

    ASSERT_TRUE(ask_to_close(main_->id));
    expect_clean_end();
    EXPECT_EQ(opened(), std::vector<std::string>{"http://outside.test/clicked"});
    // The frame's own loads only: nothing the top was sent to.
    for (const auto& request : other.requests()) {
        EXPECT_TRUE(std::ranges::none_of(
            rows, [&](const auto& row) { return row.refused == other.url(request.target); }))
            << request.method << " " << request.target;
    }
    for (const auto& target : proxied()) EXPECT_NE(target, "http://outside.test/bounced");
}

// The page's alert shows a dialog of the program titled with the viewer's
// origin; no window of the program shows the token.
TEST_F(MainWindowProgram, APageDialogShowsNoToken) {
    start_program();
    ASSERT_EQ(main_page("setTimeout(() => { alert('hello'); window.alerted = true; }, 0);"
                        "return true;"),
              true);
    const auto dialog = shown_window(origin_);
    ASSERT_TRUE(dialog) << "no dialog titled " << origin_;
    const auto titles = window_titles_of_process(program_pid());
    EXPECT_EQ(titles.size(), 2u);
    for (const auto& title : titles) {
        EXPECT_EQ(title.find(token_), std::string::npos) << title;
    }
    // Closed as a person closes it, the page goes on.
    ASSERT_TRUE(ask_to_close(dialog->id));
    ASSERT_TRUE(eventually([&] { return main_page("return window.alerted === true;") == true; }));
    EXPECT_FALSE(window_of_process(program_pid(), origin_));

    ASSERT_TRUE(ask_to_close(main_->id));
    expect_clean_end();
}

}  // namespace
}  // namespace corvane::test
