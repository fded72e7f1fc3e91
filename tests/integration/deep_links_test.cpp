// The linked-session opener, the deep-link event and second instances on the
// headless backend: where window `main` goes, what waits in app::ViewerState, and
// when window `main` comes forward.
#include "shell/deep_links.h"

#include <gtest/gtest.h>

#include "framework/builder.h"
#include "framework/plugins/deep_link.h"
#include "app/state.h"
#include "shell/menubar.h"
#include "support/framework_helpers.h"
#include "support/headless_backend.h"

namespace corvane::shell {
namespace {

using test::address;

// The query holds a token so that tests can tell the two kinds of link apart: opening a session
// keeps `token=t0k` in the address, while navigating to a place leaves it out.
constexpr const char* kViewer = "http://127.0.0.1:7824/?token=t0k";
constexpr const char* kSplash = "corvane-asset://localhost/index.html";

// Each test gets its own app with windows `main` and `menubar`. The plugin, viewer state and
// backend are shared pointers also held here, so a test can set up state beforehand and inspect it
// after a link is handled.
class DeepLinks : public testing::Test {
protected:
    void SetUp() override {
        fw::Builder builder;
        builder.command_line({"corvane-desktop"}).plugin(deep_links_);
        builder.manage(viewer_);
        auto context =
            test::context_with({test::window_config("main"), test::window_config("menubar")});
        // `corvane` is the only scheme configured. The second-instance test depends on this: an
        // `https` argument is not recorded, but a `corvane` link to an unknown host is.
        context.config.plugins["deep-link"] = Json{{"desktop", {{"schemes", {"corvane"}}}}};
        auto built = builder.build(std::move(context), backend_);
        ASSERT_TRUE(built) << built.error();
        app_.emplace(*built);
        run_.emplace(*app_, backend_);
        // As setup does: the event goes to the opener.
        const fw::WeakApp weak = app_->weak();
        // The listener keeps a weak handle and locks it for each event, so an event arriving after
        // the app is gone is dropped.
        ASSERT_TRUE(deep_links_->listen([weak](const fw::Event& event) {
            if (const auto live = weak.lock()) handle_deep_link_event(*live, event);
        }));
    }

    // The viewer's address is known and the splash page has loaded.
    void viewer_is_up() {
        // One guard covers both writes and is released on return, before a test opens any link.
        auto fields = viewer_->fields.lock();
        fields->viewer_url = address(kViewer);
        fields->shell_loaded = true;
    }
    // A failed ASSERT in a void helper returns from the helper only. The test body carries on, so
    // the page is streamed to show which call failed.
    void show_page(std::string_view page) {
        ASSERT_TRUE(backend_->page_navigates("main", address(page))) << page;
    }
    // Window `main` in the background, so that coming forward can be seen.
    void send_main_back() {
        ASSERT_TRUE(backend_->on_main([&] {
            (void)app_->window("main")->minimize();
            (void)app_->window("main")->hide();
        }));
        // Focus loss is reported through the backend as a person's action, separately from the
        // window calls above. main_came_forward() needs visible, not minimized and focused, so all
        // three are undone here.
        backend_->person_focuses("main", false);
    }
    // Pending work runs first, so a window change still queued is counted.
    bool main_came_forward() {
        backend_->run_until_idle();
        const auto main = backend_->window("main");
        return main && main->visible && !main->minimized && main->focused;
    }
    // Hands the links straight to the opener, without an event payload or command line. They go in
    // as one list, which lets tests check which of several links wins.
    void open(const std::vector<std::string>& links) {
        ASSERT_TRUE(backend_->on_main([&] { open_deep_link_urls(*app_, links); }));
        backend_->run_until_idle();
    }
    std::string shown() {
        const auto main = backend_->webview("main");
        return main && main->url ? url::href(*main->url) : "";
    }
    std::vector<std::string> scripts(std::string_view webview) {
        return backend_->webview(webview)->scripts;
    }
    // Returns a copy, made before the guard is released, so a test can compare fields without
    // holding the lock while the opener runs.
    app::ViewerFields fields() {
        const auto locked = viewer_->fields.lock();
        return *locked;
    }

    std::shared_ptr<fw::DeepLinkPlugin> deep_links_ = std::make_shared<fw::DeepLinkPlugin>();
    std::shared_ptr<app::ViewerState> viewer_ = std::make_shared<app::ViewerState>();
    std::shared_ptr<test::HeadlessBackend> backend_ = std::make_shared<test::HeadlessBackend>();
    std::optional<fw::App> app_;
    // Declared last and therefore destroyed first, while the app and backend it was built from
    // still exist.
    std::optional<test::HeadlessRun> run_;
};

TEST_F(DeepLinks, PlaceWaitsWhileTheSplashPageShows) {
    // The first pass has neither viewer address nor splash load, the second has both. The place
    // waits either way, because window `main` still shows the splash page.
    for (const bool viewer_known : {false, true}) {
        if (viewer_known) viewer_is_up();
        send_main_back();
        // The last link decides: the place is kept and session `a` is not stored. `%2F%3Fpane%3Dx`
        // decodes to `/?pane=x`.
        open({"corvane://open?session=a", "corvane://open?place=%2F%3Fpane%3Dx"});
        EXPECT_EQ(fields().pending_place, "/?pane=x");
        EXPECT_EQ(fields().session, std::nullopt);
        EXPECT_EQ(shown(), kSplash);
        EXPECT_TRUE(scripts("main").empty());
        EXPECT_TRUE(main_came_forward());
        EXPECT_TRUE(backend_->window("menubar")->visible);
    }
    // A newer place replaces the waiting one.
    open({"corvane://open?place=/?pane=y"});
    EXPECT_EQ(fields().pending_place, "/?pane=y");
}

TEST_F(DeepLinks, PlaceRoutesTheViewerRootInPlace) {
    viewer_is_up();
    show_page(kViewer);
    send_main_back();
    // `%26` is decoded only after the link's own query is split, so the place is `/?pane=x&y` and
    // not `/?pane=x` with a second parameter `y`.
    open({"corvane://open?place=/?pane=x%26y"});
    EXPECT_EQ(scripts("main"), std::vector<std::string>{route_script("/?pane=x&y").value()});
    EXPECT_EQ(shown(), kViewer);
    EXPECT_EQ(fields().pending_place, std::nullopt);
    EXPECT_FALSE(backend_->window("menubar")->visible);
    EXPECT_TRUE(main_came_forward());
}

TEST_F(DeepLinks, PlaceNavigatesAnotherViewerPageWithoutTheToken) {
    viewer_is_up();
    show_page("http://127.0.0.1:7824/settings");
    open({"corvane://open?place=/?pane=x"});
    // Navigation may finish after the backend first goes idle, hence the wait. The place replaces
    // both path and query: `/settings` becomes `/?pane=x`, without the token from the stored
    // viewer address.
    ASSERT_TRUE(backend_->wait_until([&] { return shown() == "http://127.0.0.1:7824/?pane=x"; }))
        << shown();
    EXPECT_EQ(fields().pending_place, std::nullopt);
    EXPECT_TRUE(scripts("main").empty());
}

TEST_F(DeepLinks, PlaceWaitsWhenWindowMainShowsAnotherOriginOrCannotSay) {
    viewer_is_up();
    show_page("http://localhost:7824/");
    open({"corvane://open?place=/?a=1"});
    EXPECT_EQ(fields().pending_place, "/?a=1");
    EXPECT_EQ(shown(), "http://localhost:7824/");

    show_page(kViewer);
    // The viewer root would normally be routed in place. With its address unreadable, the place
    // waits and replaces `/?a=1`.
    backend_->fail_url("main", "no address");
    open({"corvane://open?place=/?b=2"});
    EXPECT_EQ(fields().pending_place, "/?b=2");
    EXPECT_TRUE(scripts("main").empty());
}

TEST_F(DeepLinks, SessionOpensTheViewerWithTheTokenKept) {
    viewer_is_up();
    show_page(kViewer);
    send_main_back();
    // The later session wins, and the link is accepted with or without a slash before the query.
    open({"corvane://open?session=a", "corvane://open/?session=b"});
    EXPECT_EQ(fields().session, "b");
    ASSERT_TRUE(backend_->wait_until([&] {
        return shown() == "http://127.0.0.1:7824/?token=t0k&session=b";
    })) << shown();
    EXPECT_TRUE(main_came_forward());
    EXPECT_EQ(fields().pending_place, std::nullopt);
}

TEST_F(DeepLinks, SessionIsKeptUntilTheViewerCanBeShown) {
    // Neither the address nor the splash page's load, then only the address.
    for (const bool address_known : {false, true}) {
        // The temporary guard is released at the end of this statement. `shell_loaded` stays false
        // in both passes, so knowing the address alone does not leave the splash page.
        if (address_known) viewer_->fields.lock()->viewer_url = address(kViewer);
        send_main_back();
        open({"corvane://open?session=s1"});
        EXPECT_EQ(fields().session, "s1");
        EXPECT_EQ(shown(), kSplash);
        EXPECT_TRUE(main_came_forward());
    }
}

TEST_F(DeepLinks, NothingValidChangesNothing) {
    viewer_is_up();
    send_main_back();
    // In order: a repeated `place`, a fragment, another host, text that is no URL, and a session
    // of 513 characters. With no valid link left, not even window `main` moves.
    open({"corvane://open?place=/?a&place=/?b", "corvane://open?session=a#x",
          "corvane://other?session=a", "not a url",
          "corvane://open?session=" + std::string(513, 'a')});
    open({});
    EXPECT_EQ(fields().session, std::nullopt);
    EXPECT_EQ(fields().pending_place, std::nullopt);
    EXPECT_FALSE(main_came_forward());
}

TEST_F(DeepLinks, BrokenViewerStateStoresNothingAndBringsMainForward) {
    viewer_is_up();
    show_page(kViewer);
    viewer_->fields.lock().mark_broken();
    for (const char* link : {"corvane://open?session=a", "corvane://open?place=/?a=1"}) {
        send_main_back();
        open({link});
        EXPECT_TRUE(main_came_forward()) << link;
        EXPECT_EQ(shown(), kViewer);
        EXPECT_TRUE(scripts("main").empty());
    }
    const auto locked = viewer_->fields.lock();
    EXPECT_EQ(locked->session, std::nullopt);
    EXPECT_EQ(locked->pending_place, std::nullopt);
}

TEST_F(DeepLinks, EventPayloadsThatAreNotListsOfUrlsAreDropped) {
    viewer_is_up();
    send_main_back();
    // In order: a bare string, a list with a number, a list with one bad URL, and a second JSON
    // value after the list. One bad entry drops the whole list, including its valid link.
    for (const char* payload :
         {R"("corvane://open?session=a")", R"(["corvane://open?session=a", 1])",
          R"(["corvane://open?session=a", "nope"])", R"(["corvane://open?session=a"] [])"}) {
        ASSERT_TRUE(backend_->on_main([&] {
            handle_deep_link_event(*app_, fw::Event{"deep-link://new-url", payload});
        }));
    }
    EXPECT_EQ(fields().session, std::nullopt);
    EXPECT_FALSE(main_came_forward());

    ASSERT_TRUE(backend_->on_main([&] {
        // Trailing whitespace after the list is still accepted, unlike the trailing `[]` above.
        handle_deep_link_event(
            *app_, fw::Event{"deep-link://new-url", R"(["corvane://open?session=ok"] )"});
    }));
    EXPECT_EQ(fields().session, "ok");
}

TEST_F(DeepLinks, SecondInstanceWithOneLinkIsRecordedEmittedAndOpened) {
    viewer_is_up();
    show_page(kViewer);
    send_main_back();
    ASSERT_TRUE(backend_->on_main([&] {
        handle_second_instance(*app_, {"corvane-desktop", "corvane://open?session=from-second"},
                               "/somewhere");
    }));
    EXPECT_EQ(deep_links_->get_current().value(),
              std::vector<std::string>{"corvane://open?session=from-second"});
    ASSERT_TRUE(backend_->wait_until([&] {
        return shown() == "http://127.0.0.1:7824/?token=t0k&session=from-second";
    })) << shown();
    EXPECT_TRUE(main_came_forward());
    // The page hears of it too.
    const auto events = backend_->webview("main")->events;
    ASSERT_FALSE(events.empty());
    // The payload is a JSON array even for a single link, the same shape handle_deep_link_event
    // accepts.
    EXPECT_EQ(events.back(),
              (test::EmittedEvent{"deep-link://new-url",
                                  Json::array({"corvane://open?session=from-second"})}));

    // Other argument lists only bring window `main` forward.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"corvane-desktop"},
             {"corvane-desktop", "corvane://open?session=x", "more"},
             {"corvane-desktop", "https://example.com/"},
             {"corvane-desktop", "not a url"},
         }) {
        // Sent back on every pass, so that coming forward in one pass cannot satisfy the check in
        // the next.
        send_main_back();
        ASSERT_TRUE(backend_->on_main([&] { handle_second_instance(*app_, args, "/"); }));
        EXPECT_TRUE(main_came_forward());
        EXPECT_EQ(fields().session, "from-second");
        EXPECT_EQ(deep_links_->get_current().value(),
                  std::vector<std::string>{"corvane://open?session=from-second"});
    }

    // A link of the scheme to another host is recorded and emitted, and opens nothing.
    ASSERT_TRUE(backend_->on_main([&] {
        // The scheme matches, so the plugin's current link changes, but the opener accepts only
        // host `open` and the session stays as it was.
        handle_second_instance(*app_, {"corvane-desktop", "corvane://other?session=y"}, "/");
    }));
    EXPECT_EQ(deep_links_->get_current().value(),
              std::vector<std::string>{"corvane://other?session=y"});
    EXPECT_EQ(fields().session, "from-second");
}

}  // namespace
}  // namespace corvane::shell
