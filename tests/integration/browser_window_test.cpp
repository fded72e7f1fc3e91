// The separate browser window and the placement controls on the headless
// backend, in the windowed application as set-up builds it (window `main`
// with its link hooks, the built-in browser read from HOME): where the
// browser shows after a sequence of controls and closes, the window as it is
// made, its hooks, and the program's exit with the window shown or hidden.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "app/state.h"
#include "browser/controls/placement.h"
#include "browser/model/shared.h"
#include "browser/window/browser_window.h"
#include "config/application.h"
#include "shell/run_events.h"
#include "shell/windowed_start.h"
#include "support/framework_helpers.h"
#include "support/headless_backend.h"

namespace corvane::browser {
namespace {

namespace fs = std::filesystem;

using test::address;

constexpr const char* kViewer = "http://127.0.0.1:7824/?token=t0k";
// The path must be exactly "/browser" on the viewer's origin: that is what window browser's
// navigation hook accepts besides the start address, and what lets its page call the browser
// controls.
constexpr const char* kBrowserPage = "http://127.0.0.1:7824/browser?token=t0k&view=browser";

// Puts the kind of reply and its JSON into one string, so a single comparison checks both. A text
// value keeps its JSON quotes, as in `error "The browser has no profile."`, and an empty optional
// becomes "no answer".
std::string show(const std::optional<test::Answer>& answer) {
    if (!answer) return "no answer";
    return (answer->ok ? "ok " : "error ") + answer->value.dump();
}

// Runs the whole windowed application on the headless backend and leaves it with a known viewer
// address and window `main` showing that address. The tests then act as a page (control), as the
// person (person_closes) or on the shared state directly, and read the result back from the
// backend, the browser model and the settings file.
class BrowserWindowApp : public testing::Test {
protected:
    void SetUp() override {
        shell::SetupServices services{
            .open_link =
                [this](std::string link) {
                    // opened() reads the list under the same mutex, so the hook may be called from
                    // another thread than the test's.
                    std::lock_guard lock(mutex_);
                    opened_.push_back(std::move(link));
                },
            .probe_port = [] { return std::uint16_t{7824}; },
        };
        auto built = shell::build_windowed_app({"corvane-desktop"}, backend_, std::move(services));
        ASSERT_TRUE(built) << built.error();
        app_.emplace(*built);
        // An empty callback leaves the program's quit flow out, so closing window `main` then
        // simply removes it. The flag is read here once; changing it after SetUp has no effect.
        run_.emplace(*app_, backend_,
                     quit_flow_ ? fw::RunCallback(shell::handle_run_event) : fw::RunCallback());
        // The browser state appears only once the program is running. The helpers below
        // dereference shared() without a check, so no test may start before it is there.
        ASSERT_TRUE(backend_->wait_until([&] { return shared() != nullptr; }));
        // No viewer process announces itself in these tests, so the address is written by hand.
        // Window `main` must then show a page at the same origin, or its calls to the browser
        // controls would be refused.
        app_->state<app::ViewerState>()->fields.lock()->viewer_url = address(kViewer);
        ASSERT_TRUE(backend_->page_navigates("main", address(kViewer)));
    }

    std::shared_ptr<BrowserShared> shared() const { return app_->state<BrowserShared>(); }
    std::vector<std::string> opened() {
        std::lock_guard lock(mutex_);
        return opened_;
    }

    // A control called by the page of `webview`; the reply as "ok <json>" or "error <json>".
    std::string control(Json request, std::string_view webview = "main") {
        return show(backend_->page_invokes(webview, "browser_chrome", Json{{"request", request}}));
    }
    // The browser page moves itself from its start address to "/browser".
    void browser_page_moves_on() {
        // Controls called from window browser need this first: at its start address, whose path is
        // "/", the page does not pass the caller test of the controls.
        ASSERT_TRUE(backend_->page_navigates("browser", address(kBrowserPage)));
    }

    bool broker_visible() { return lock_broker_state(*shared()->model)->visible; }
    // Gives nullopt when no tab is active; otherwise it hands on the tab's own value. An active
    // tab missing from the list would make at() throw, which fails the test.
    std::optional<std::uint64_t> active_tab_hidden_since() {
        auto broker = lock_broker_state(*shared()->model);
        if (!broker->active_tab) return std::nullopt;
        return broker->tabs.at(*broker->active_tab).hidden_since;
    }
    // "none", "shown" or "hidden".
    std::string browser_window() {
        // Showing and hiding may still be queued when a control has answered, so the loop is
        // drained before the window is looked at. "hidden" means that the window still exists.
        backend_->run_until_idle();
        const auto window = backend_->window("browser");
        if (!window) return "none";
        return window->visible ? "shown" : "hidden";
    }
    // Counts the reveal events window `main` has received since it was made, not since the last
    // call. Without window `main` the result is -1, so a lost window cannot pass for zero reveals.
    int reveals() {
        backend_->run_until_idle();
        const auto page = backend_->webview("main");
        if (!page) return -1;
        int count = 0;
        for (const auto& event : page->events) {
            if (event.name == kBrowserRevealEvent) ++count;
        }
        return count;
    }
    fs::path settings_file() const {
        return fs::path(std::getenv("HOME")) / "Library" / "Application Support" /
               "app.corvane.desktop" / "browser" / "settings.json";
    }
    // Tells a bad file from a missing entry. A file that is absent or holds no JSON object parses,
    // without an exception, to something that is not an object and gives "unreadable"; an object
    // without the key gives "none".
    std::string saved_placement() {
        std::ifstream in(settings_file());
        std::stringstream text;
        text << in.rdbuf();
        const Json settings = Json::parse(text.str(), nullptr, false);
        return settings.is_object() ? settings.value("placement", "none") : "unreadable";
    }
    // Empties the profiles in the live model while the program runs. The controls then answer with
    // an error, yet the placement is still written, which two rows of the table below rely on.
    void remove_profiles() {
        auto broker = lock_broker_state(*shared()->model);
        broker->profiles.clear();
    }

    bool quit_flow_ = true;
    std::shared_ptr<test::HeadlessBackend> backend_ = std::make_shared<test::HeadlessBackend>();
    std::optional<fw::App> app_;
    // Declared after the application and the backend, so it is destroyed before them and the run
    // ends while both still exist.
    std::optional<test::HeadlessRun> run_;
    std::mutex mutex_;
    std::vector<std::string> opened_;
};

// ---- placement: sequences of controls and closes ----

struct PlacementCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    std::vector<std::string> steps;
    // The reply to the last step alone. It is empty when that step is a close, because the
    // person's close has no reply.
    std::string last_reply;
    // The browser model's own flag, which is separate from the window's. It is true with a hidden
    // window while the docked pane is on screen, and false with a shown window when popOut finds
    // no profile.
    bool visible;
    std::string window;  // "none", "shown", "hidden"
    std::string saved;
    int reveals;
    // Set by showWindow while the placement is docked, so that the window stands in for the pane.
    // Closing the window leaves it set; dock, popOut and a pane that comes back on screen clear
    // it.
    bool over_docked;
};

// Makes a failing case print its name; without it GoogleTest would print the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const PlacementCase& c) { return out << c.name; }

class BrowserPlacement : public BrowserWindowApp,
                         public testing::WithParamInterface<PlacementCase> {
protected:
    // popOut, showWindow, dock: from window main. "pane on" / "pane off":
    // layout from main, with a size or without one. "close": the person
    // closes window browser. "no profile": the profiles are gone.
    std::string step(const std::string& name) {
        if (name == "pane on") return control({{"op", "layout"}, {"width", 800}, {"height", 600}});
        if (name == "pane off") return control({{"op", "layout"}});
        if (name == "close") {
            backend_->person_closes("browser");
            return "";
        }
        if (name == "no profile") {
            remove_profiles();
            return "";
        }
        return control({{"op", name}});
    }
};

// These strings must stay above the table. Objects at namespace scope in one file are initialised
// from top to bottom, and the table copies the strings while it is being built.
const std::string kWindow = R"(ok {"placement":"window"})";
const std::string kDocked = R"(ok {"placement":"docked"})";
const std::string kNoProfileReply = R"(error "The browser has no profile.")";

// Take "pane on", "pane off", "showWindow", "pane on". The first two steps leave the pane off
// screen, showWindow puts the window over the docked placement, and the last report gives the
// browser back to the pane: the window is hidden, the model stays visible and window_over_docked
// is false. One more "close" then changes nothing, because the pane decides. After popOut the
// placement is window, and pane reports no longer count until dock, which takes up the last one.
const PlacementCase kPlacementCases[] = {
    {"PopOutOpensTheWindow", {"popOut"}, kWindow, true, "shown", "window", 0, false},
    {"ClosingThePoppedOutWindowHidesTheBrowser",
     {"popOut", "close"}, "", false, "hidden", "window", 0, false},
    {"ShowWindowBringsTheHiddenWindowBack",
     {"popOut", "close", "showWindow"}, kWindow, true, "shown", "window", 0, false},
    {"ShowWindowWhileDockedKeepsThePlacement",
     {"showWindow"}, kDocked, true, "shown", "docked", 0, true},
    {"ClosingTheWindowOverTheDockedPaneHidesTheBrowser",
     {"showWindow", "close"}, "", false, "hidden", "docked", 0, true},
    {"AHiddenPaneKeepsTheBrowserVisibleUnderTheWindow",
     {"pane on", "showWindow", "pane off"}, "ok null", true, "shown", "docked", 0, true},
    {"ThePaneShownAgainTakesOverFromTheWindow",
     {"pane on", "pane off", "showWindow", "pane on"}, "ok null", true, "hidden", "docked", 0,
     false},
    {"ClosingWhileThePaneDecidesChangesNothing",
     {"pane on", "pane off", "showWindow", "pane on", "close"}, "", true, "hidden", "docked", 0,
     false},
    {"DockHidesTheWindowAndRevealsThePane",
     {"popOut", "dock"}, kDocked, false, "hidden", "docked", 1, false},
    {"DockTakesTheVisibilityThePaneLastReported",
     {"pane on", "popOut", "dock"}, kDocked, true, "hidden", "docked", 1, false},
    {"DockEndsTheWindowOverTheDockedPane",
     {"showWindow", "dock"}, kDocked, false, "hidden", "docked", 1, false},
    {"PopOutEndsTheWindowOverTheDockedPane",
     {"showWindow", "popOut", "close"}, "", false, "hidden", "window", 0, false},
    {"PaneReportsWithThePlacementWindowChangeNothing",
     {"popOut", "pane off", "pane on", "pane off"}, "ok null", true, "shown", "window", 0, false},
    {"PopOutWithoutAProfileStillOpensTheWindow",
     {"no profile", "popOut"}, kNoProfileReply, false, "shown", "window", 0, false},
    {"DockWithoutAProfileRevealsNothing",
     {"no profile", "dock"}, kNoProfileReply, false, "none", "docked", 0, false},
};

TEST_P(BrowserPlacement, Sequence) {
    const PlacementCase& c = GetParam();
    std::string reply;
    // Earlier replies are overwritten, so a step that fails midway shows only through the state
    // checked below.
    for (const auto& name : c.steps) reply = step(name);
    EXPECT_EQ(reply, c.last_reply);
    EXPECT_EQ(broker_visible(), c.visible);
    EXPECT_EQ(browser_window(), c.window);
    EXPECT_EQ(saved_placement(), c.saved);
    EXPECT_EQ(reveals(), c.reveals);
    EXPECT_EQ(shared()->window_over_docked.load(), c.over_docked);
    // A closed window browser is hidden, not destroyed, so its label is expected for "hidden" as
    // well as for "shown".
    const std::vector<std::string> labels = c.window == "none"
                                                ? std::vector<std::string>{"main"}
                                                : std::vector<std::string>{"browser", "main"};
    EXPECT_EQ(backend_->window_labels(), labels);
}

INSTANTIATE_TEST_SUITE_P(Table, BrowserPlacement, testing::ValuesIn(kPlacementCases),
                         [](const auto& each) { return std::string(each.param.name); });

TEST_F(BrowserWindowApp, ClosingTheWindowGivesTheActiveTabItsHiddenSinceTime) {
    EXPECT_EQ(control({{"op", "showWindow"}}), kDocked);
    ASSERT_TRUE(broker_visible());
    EXPECT_EQ(active_tab_hidden_since(), std::nullopt);
    backend_->person_closes("browser");
    EXPECT_FALSE(broker_visible());
    // A time here also proves that a tab was active, since the helper gives nullopt without one.
    // The nullopt before the close could not show that on its own.
    EXPECT_NE(active_tab_hidden_since(), std::nullopt);
}

TEST_F(BrowserWindowApp, TheWindowIsBroughtBackNotMadeAgain) {
    EXPECT_EQ(control({{"op", "popOut"}}), kWindow);
    // Minimised first and then closed, so that showWindow has two things to undo: the window must
    // end up visible and no longer minimised.
    ASSERT_TRUE(app_->window("browser")->minimize());
    backend_->person_closes("browser");
    // The viewer moved on: the window keeps the address it was made with.
    app_->state<app::ViewerState>()->fields.lock()->viewer_url =
        address("http://127.0.0.1:7830/?token=other");
    // Window `main` has to follow the viewer to port 7830, otherwise its next control would come
    // from a page that is no longer at the viewer's origin.
    ASSERT_TRUE(backend_->page_navigates("main", address("http://127.0.0.1:7830/?token=other")));
    EXPECT_EQ(control({{"op", "showWindow"}}), kWindow);
    const auto window = backend_->window("browser");
    EXPECT_TRUE(window->visible);
    EXPECT_FALSE(window->minimized);
    EXPECT_TRUE(window->focused);
    // A window made anew would carry port 7830 and the token "other". The old port and token show
    // that the hidden window itself came back.
    EXPECT_EQ(window->config.url, "http://127.0.0.1:7824/?token=t0k&view=browser");
    EXPECT_EQ(backend_->window_labels(), (std::vector<std::string>{"browser", "main"}));
}

TEST_F(BrowserWindowApp, LayoutCountsThePaneOnScreenOnlyWithTwoSizesOfAtLeastOne) {
    struct Case {
        Json arguments;
        bool on_screen;
    };
    // Both sizes must be JSON numbers of 1 or more. An integer 1 and a 1.0 both count, 1e300 shows
    // that no upper limit applies, and 0.999 falls just short. Text, null, true, a list or a
    // missing size count as off screen and are not an error: the reply stays "ok null".
    const Case cases[] = {
        {{{"width", 800}, {"height", 600}}, true},
        {{{"width", 1}, {"height", 1.0}}, true},
        {{{"width", 1.5}, {"height", 1e300}}, true},
        {{{"width", 0.999}, {"height", 600}}, false},
        {{{"width", 0}, {"height", 600}}, false},
        {{{"width", -800}, {"height", 600}}, false},
        {{{"width", "800"}, {"height", 600}}, false},
        {{{"width", 800}, {"height", nullptr}}, false},
        {{{"width", 800}}, false},
        {{{"width", true}, {"height", 600}}, false},
        {{{"width", Json::array({800})}, {"height", 600}}, false},
    };
    for (const auto& c : cases) {
        Json request = c.arguments;
        request["op"] = "layout";
        // Starts from the opposite of what is expected, so the value compared below can only have
        // been written by this call.
        shared()->pane_visible = !c.on_screen;
        EXPECT_EQ(control(request), "ok null") << request.dump();
        EXPECT_EQ(shared()->pane_visible.load(), c.on_screen) << request.dump();
        EXPECT_EQ(broker_visible(), c.on_screen) << request.dump();
    }

    // From window browser the report changes nothing.
    EXPECT_EQ(control({{"op", "popOut"}}), kWindow);
    browser_page_moves_on();
    EXPECT_EQ(control({{"op", "dock"}}, "browser"), kDocked);
    const bool before = shared()->pane_visible.load();
    EXPECT_EQ(control({{"op", "layout"}, {"width", 800}, {"height", 600}}, "browser"), "ok null");
    EXPECT_EQ(control({{"op", "layout"}}, "browser"), "ok null");
    EXPECT_EQ(shared()->pane_visible.load(), before);
}

TEST_F(BrowserWindowApp, TheWindowAsMade) {
    // Not before the viewer is ready.
    app_->state<app::ViewerState>()->fields.lock()->viewer_url.reset();
    // Called directly and not through a control, because a control would already be refused by its
    // caller check while the viewer address is unknown. The failure must leave no half-made window
    // behind.
    EXPECT_EQ(open_browser_window(*app_, *shared()), fail(std::string(kViewerNotReady)));
    EXPECT_EQ(backend_->window_labels(), std::vector<std::string>{"main"});

    // Each part of this address tests one rule for the window's own address: a path other than the
    // root, a foreign parameter, a token with an encoded space, a second token and a fragment.
    const char* viewer = "http://127.0.0.1:7824/settings?x=1&token=a%20b&token=second#top";
    app_->state<app::ViewerState>()->fields.lock()->viewer_url = address(viewer);
    ASSERT_TRUE(backend_->page_navigates("main", address(viewer)));
    EXPECT_EQ(control({{"op", "popOut"}}), kWindow);
    const auto window = backend_->window("browser");
    ASSERT_TRUE(window);
    const fw::WindowConfig& made = window->config;
    EXPECT_EQ(made.label, "browser");
    EXPECT_EQ(window->webview, "browser");
    EXPECT_EQ(made.title, "Corvane Browser");
    // The path becomes "/", x=1 is dropped, only the first token is kept, and view=browser is
    // added. The token "a%20b" is decoded and written again in form encoding as "a+b"; the
    // fragment "#top" stays.
    EXPECT_EQ(made.url, "http://127.0.0.1:7824/?token=a+b&view=browser#top");
    EXPECT_EQ(std::pair(made.width, made.height), std::pair(1200.0, 820.0));
    EXPECT_EQ(made.min_width, 640.0);
    EXPECT_EQ(made.min_height, 420.0);
    const auto& windows = app_->config().windows;
    // The user agent of window `main` comes from the application's configuration, and window
    // browser must send the very same one, so the viewer sees one program in both windows.
    const auto main = std::ranges::find(windows, "main", &fw::WindowConfig::label);
    ASSERT_NE(main, windows.end());
    ASSERT_TRUE(main->user_agent);
    EXPECT_TRUE(main->user_agent->ends_with("CorvaneDesktop/0.8.0"));
    EXPECT_EQ(made.user_agent, main->user_agent);
    EXPECT_TRUE(window->visible);
    backend_->run_until_idle();
    EXPECT_EQ(url::href(*backend_->webview("browser")->url), made.url);
}

TEST_F(BrowserWindowApp, TheWindowShowsOnlyTheViewersOwnPagesAndSendsNothingOutside) {
    EXPECT_EQ(control({{"op", "popOut"}}), kWindow);
    struct Case {
        const char* target;
        bool shown;
    };
    const Case cases[] = {
        {"http://127.0.0.1:7824/browser?token=t0k&view=browser", true},
        {"http://127.0.0.1:7824/browser?anything=else#x", true},
        {"http://127.0.0.1:7824/?token=t0k&view=browser", true},
        {"http://127.0.0.1:7824/browser/", false},
        {"http://127.0.0.1:7824/Browser", false},
        {"http://127.0.0.1:7824/settings", false},
        {"http://127.0.0.1:7825/browser", false},
        {"https://127.0.0.1:7824/browser", false},
        {"http://localhost:7824/browser", false},
        {"https://example.com/", false},
        {"mailto:someone@example.com", false},
        {"data:text/html,hi", false},
        {"about:blank", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(backend_->page_navigates("browser", address(c.target)), c.shown) << c.target;
    }

    // Every new window is refused, its own pages' too.
    for (const char* target : {"https://example.com/", "http://127.0.0.1:7824/browser"}) {
        EXPECT_EQ(backend_->page_opens_window("browser", address(target)),
                  fw::NewWindowAnswer::Deny)
            << target;
    }
    EXPECT_EQ(backend_->window_labels(), (std::vector<std::string>{"browser", "main"}));
    for (const char* from : {"http://127.0.0.1:7824/file.txt", "blob:http://127.0.0.1:7824/1b2c",
                             "data:text/plain,x", "https://example.com/file.txt"}) {
        // The viewer's own file and blob addresses are refused just like foreign ones. Here false
        // means that the download may not begin.
        fw::DownloadEvent event = fw::DownloadRequested{address(from), "/tmp/file.txt"};
        EXPECT_FALSE(backend_->page_downloads("browser", event)) << from;
    }
    // Nothing refused in window browser goes to the default browser.
    EXPECT_EQ(opened(), std::vector<std::string>{});

    // The hook keeps the viewer address the window was made with.
    app_->state<app::ViewerState>()->fields.lock()->viewer_url =
        address("http://127.0.0.1:7830/?token=other");
    // The viewer address now names port 7830, yet the page at 7824 is still let through and the
    // one at 7830 is not. The window and its hook therefore stay in agreement for as long as the
    // window lives.
    EXPECT_TRUE(backend_->page_navigates("browser", address(kBrowserPage)));
    EXPECT_FALSE(backend_->page_navigates("browser", address("http://127.0.0.1:7830/browser")));
}

class WithoutQuitFlow : public BrowserWindowApp {
protected:
    void SetUp() override {
        // Must come before the base SetUp, which reads the flag while it starts the run.
        quit_flow_ = false;
        BrowserWindowApp::SetUp();
    }
};

TEST_F(WithoutQuitFlow, DockWithoutWindowMainStillChoosesTheDockedPlacement) {
    EXPECT_EQ(control({{"op", "popOut"}}), kWindow);
    browser_page_moves_on();
    backend_->person_closes("main");
    ASSERT_FALSE(app_->window("main"));
    // The control reports an error because there is no window to dock into, but the choice has
    // already been saved by then. Window browser stays shown, so the person is not left without
    // any window.
    EXPECT_EQ(control({{"op", "dock"}}, "browser"), R"(error "Corvane's window is not open.")");
    EXPECT_EQ(saved_placement(), "docked");
    EXPECT_EQ(browser_window(), "shown");
}

// Only the person's close reaches the window's close handler: the program's
// own end, by closing window main, goes past it whether the window is shown
// or hidden.
TEST_F(BrowserWindowApp, ClosingMainEndsTheProgramPastAShownWindow) {
    EXPECT_EQ(control({{"op", "popOut"}}), kWindow);
    // With no viewer address and no child the quit flow ends at once.
    app_->state<app::ViewerState>()->fields.lock()->viewer_url.reset();
    backend_->person_closes("main");
    // join() returns the program's exit code once the loop has ended. If window browser held up
    // the exit, the test would wait here.
    EXPECT_EQ(run_->join(), 0);
    EXPECT_TRUE(broker_visible());  // the close handler would have hidden the browser
}

TEST_F(BrowserWindowApp, ClosingMainEndsTheProgramPastAHiddenWindow) {
    // Opens the window over the docked placement, so the close that follows leaves it hidden but
    // still existing. Such a window must not keep the program running after window `main` is gone.
    EXPECT_EQ(control({{"op", "showWindow"}}), kDocked);
    backend_->person_closes("browser");
    ASSERT_EQ(browser_window(), "hidden");
    app_->state<app::ViewerState>()->fields.lock()->viewer_url.reset();
    backend_->person_closes("main");
    EXPECT_EQ(run_->join(), 0);
}

}  // namespace
}  // namespace corvane::browser
