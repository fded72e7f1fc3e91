// The windowed application on the headless backend: start, setup of window
// `main`, its link hooks, the page-load hook and the ways it is ended.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "framework/assets.h"
#include "framework/plugins/deep_link.h"
#include "app/state.h"
#include "shell/run_events.h"
#include "shell/windowed_start.h"
#include "support/framework_helpers.h"
#include "support/headless_backend.h"
#include "support/temp_dir.h"

namespace corvane::shell {
namespace {

namespace fs = std::filesystem;

using test::address;

// Points the configuration folder at a temporary one for one test.
class ConfigHome {
public:
    // The old value is copied before setenv, because a change to the environment may invalidate
    // the pointer that getenv returned. When the variable was not set, saved_ stays empty and the
    // destructor unsets it again, so unset and set-to-empty are restored as they were.
    ConfigHome() {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        if (old) saved_ = old;
        ::setenv("XDG_CONFIG_HOME", dir_.path.c_str(), 1);
    }
    ~ConfigHome() {
        if (saved_) {
            ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
    }
    // Writes the bytes exactly as given and adds no newline, so a case can bring its own white
    // space, such as "  dark\n".
    void store_appearance(std::string_view content) {
        const fs::path folder = dir_.path / "app.corvane.desktop";
        fs::create_directories(folder);
        std::ofstream(folder / "appearance", std::ios::binary) << content;
    }

private:
    test::TempDir dir_;
    std::optional<std::string> saved_;
};

// Holds one application per test. start() has to come first in a test body, since viewer(), app_
// and run_ are empty until then.
class WindowedApp : public testing::Test {
protected:
    // Returns void because ASSERT_TRUE needs it. A failed build leaves only this function and
    // keeps app_ and run_ empty.
    void start(std::vector<std::string> command_line = {"corvane-desktop"}) {
        SetupServices services{
            .open_link =
                [this](std::string link) {
                    // opened() takes the same mutex, so a link may be recorded on another thread
                    // while the test body reads the list.
                    std::lock_guard lock(mutex_);
                    opened_.push_back(std::move(link));
                },
            .probe_port = [] { return std::uint16_t{7824}; },
        };
        auto built = build_windowed_app(std::move(command_line), backend_, std::move(services));
        ASSERT_TRUE(built) << built.error();
        app_.emplace(*built);
        // The run is built from *app_, so app_ must be filled first. handle_run_event is the real
        // handler, which lets simulated window events reach the code under test.
        run_.emplace(*app_, backend_, handle_run_event);
    }
    std::vector<std::string> opened() {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    std::shared_ptr<app::ViewerState> viewer() { return app_->state<app::ViewerState>(); }

    // Declared first, so the temporary configuration folder is in force before the other members
    // exist and until they are gone. run_ is declared after app_ and is therefore destroyed before
    // it.
    ConfigHome config_home_;
    std::shared_ptr<test::HeadlessBackend> backend_ = std::make_shared<test::HeadlessBackend>();
    std::optional<fw::App> app_;
    std::optional<test::HeadlessRun> run_;
    std::mutex mutex_;
    std::vector<std::string> opened_;
};

TEST_F(WindowedApp, StartsWithWindowMainOnTheSplashPageAndTheRecordsInPlace) {
    start();
    EXPECT_EQ(backend_->window_labels(), std::vector<std::string>{"main"});
    const auto main = backend_->window("main");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->config.width, 1320);
    EXPECT_EQ(main->config.height, 900);
    EXPECT_EQ(main->config.min_width, 720);
    EXPECT_EQ(main->config.min_height, 480);
    EXPECT_FALSE(main->config.center);
    ASSERT_TRUE(main->config.user_agent);
    // Only the end of the user agent is fixed here; what precedes it may vary with the web engine.
    EXPECT_TRUE(main->config.user_agent->ends_with("CorvaneDesktop/0.8.0"));

    const auto page = backend_->webview("main");
    ASSERT_TRUE(page && page->url);
    EXPECT_TRUE(fw::is_asset_origin(*page->url)) << url::href(*page->url);
    EXPECT_EQ(url::pathname(*page->url), "/index.html");

    // The records have unrelated types, so their addresses are cast to void* to share one list.
    // They are only compared with null, never dereferenced.
    for (auto* record : {static_cast<void*>(app_->state<app::UpdateState>().get()),
                         static_cast<void*>(app_->state<app::QuitState>().get()),
                         static_cast<void*>(app_->state<app::ServerProcess>().get()),
                         static_cast<void*>(viewer().get())}) {
        EXPECT_NE(record, nullptr);
    }
}

TEST_F(WindowedApp, StoredAppearanceSetsThemeAndBackground) {
    struct Case {
        std::optional<std::string> stored;
        std::optional<fw::Theme> theme;
        std::optional<fw::Rgba> background;
    };
    // White space around the word is ignored but case is not: "  dark\n" sets the dark theme,
    // while "Dark" counts as no choice. "system" and a missing file likewise leave both theme and
    // background unset.
    const Case cases[] = {
        {"  dark\n", fw::Theme::Dark, fw::Rgba{23, 23, 23, 255}},
        {"light", fw::Theme::Light, fw::Rgba{255, 255, 255, 255}},
        {"Dark", std::nullopt, std::nullopt},
        {"system", std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Nested inside the fixture's own ConfigHome: it saves that folder's path and restores it
        // at the end of each round, so no stored word carries over to the next case.
        ConfigHome home;
        if (c.stored) home.store_appearance(*c.stored);
        auto backend = std::make_shared<test::HeadlessBackend>();
        auto app = build_windowed_app({"corvane-desktop"}, backend,
                                      {.open_link = [](std::string) {},
                                       .probe_port = [] { return std::uint16_t{7824}; }});
        ASSERT_TRUE(app) << app.error();
        // Declared after app and backend, so it is destroyed before both at the end of the round.
        test::HeadlessRun run(*app, backend, handle_run_event);
        const auto main = backend->window("main");
        ASSERT_TRUE(main);
        EXPECT_EQ(main->theme, c.theme) << testing::PrintToString(c.stored);
        EXPECT_EQ(main->background, c.background) << testing::PrintToString(c.stored);
    }
}

TEST_F(WindowedApp, LinkPolicyOfWindowMain) {
    start();
    struct Case {
        const char* target;
        bool navigates;
        bool opened;
    };
    const Case cases[] = {
        {"http://127.0.0.1:4000/x?token=1", true, false},
        {"http://localhost/", true, false},
        {"http://[::1]:3000/", true, false},
        {"corvane-asset://localhost/index.html", true, false},
        {"file:///tmp/x", true, false},
        // Nothing the window would show, nor anything to open.
        {"data:text/html,hi", false, false},
        {"about:blank", false, false},
        {"https://example.com/a", false, true},
        {"http://10.0.0.5/", false, true},
        {"mailto:someone@example.com", false, true},
    };
    // Filled in case order, so the comparison after the loop checks the number and order of opened
    // links as well as their text. Here it ends with three entries, and a link opened for data: or
    // about: would break it.
    std::vector<std::string> expected_opened;
    for (const auto& c : cases) {
        EXPECT_EQ(backend_->page_navigates("main", address(c.target)), c.navigates) << c.target;
        if (c.opened) expected_opened.push_back(url::href(address(c.target)));
    }
    EXPECT_EQ(opened(), expected_opened);

    // Every new window is refused; an external one is opened outside.
    EXPECT_EQ(backend_->page_opens_window("main", address("http://127.0.0.1:4000/other")),
              fw::NewWindowAnswer::Deny);
    EXPECT_EQ(backend_->page_opens_window("main", address("https://example.org/")),
              fw::NewWindowAnswer::Deny);
    EXPECT_EQ(opened().back(), "https://example.org/");
    // Denying a new window must not leave one behind either, so the label list is checked again.
    EXPECT_EQ(backend_->window_labels(), std::vector<std::string>{"main"});

    struct Download {
        const char* from;
        bool starts;
    };
    const Download downloads[] = {
        {"blob:http://127.0.0.1:4000/1b2c", true},
        {"data:text/plain,x", true},
        {"http://127.0.0.1:9/file.txt", true},
        {"http://localhost:9/file.txt", true},
        {"https://127.0.0.1/file.txt", false},
        {"http://[::1]/file.txt", false},
        {"http://example.com/file.txt", false},
    };
    for (const auto& d : downloads) {
        fw::DownloadEvent event = fw::DownloadRequested{address(d.from), "/tmp/file.txt"};
        EXPECT_EQ(backend_->page_downloads("main", event), d.starts) << d.from;
    }
    // The end of a download is answered with true whatever its host; the host rule applies to the
    // request that starts one.
    fw::DownloadEvent finished = fw::DownloadFinished{address("https://example.com/f"), {}, true};
    EXPECT_TRUE(backend_->page_downloads("main", finished));
}

TEST_F(WindowedApp, SplashLoadIsNotedAndViewerPagesAreNot) {
    start();
    // The splash page was loaded when window main was built.
    ASSERT_TRUE(backend_->wait_until([&] { return viewer()->fields.lock()->shell_loaded; }));

    // A viewer page finishing its load in window main changes nothing.
    viewer()->fields.lock()->shell_loaded = false;
    // True only says that the navigation was allowed. The page-load hook may run later, hence the
    // wait that follows.
    ASSERT_TRUE(backend_->page_navigates("main", address("http://127.0.0.1:7824/?token=t")));
    // Something that must not happen cannot be waited for, so the pending work is drained first
    // and the flag read afterwards. Without this the check could pass before the hook had run.
    backend_->run_until_idle();
    EXPECT_FALSE(viewer()->fields.lock()->shell_loaded);

    // With the address known, the splash page's load moves the window on.
    viewer()->fields.lock()->viewer_url = address("http://127.0.0.1:7824/?token=t2");
    ASSERT_TRUE(backend_->page_navigates("main", address("corvane-asset://localhost/index.html")));
    // The token is t2 here and t in the visit above, so the earlier page cannot satisfy this wait.
    ASSERT_TRUE(backend_->wait_until([&] {
        const auto page = backend_->webview("main");
        return page && page->url && url::href(*page->url) == "http://127.0.0.1:7824/?token=t2";
    }));
    // The flag was cleared above and stayed false through the viewer page, so only the second
    // splash load can have set it.
    EXPECT_TRUE(viewer()->fields.lock()->shell_loaded);
}

TEST_F(WindowedApp, BrokenViewerStateIsReportedOnThePage) {
    start();
    // Done after start(), which needs a usable state to build the application, and before the
    // splash page is loaded again, so that this load meets the broken state.
    viewer()->fields.lock().mark_broken();
    ASSERT_TRUE(backend_->page_navigates("main", address("corvane-asset://localhost/index.html")));
    ASSERT_TRUE(backend_->wait_until([&] {
        const auto page = backend_->webview("main");
        return page && !page->scripts.empty() &&
               page->scripts.back().find("viewer navigation state is unavailable") !=
                   std::string::npos;
    }));
    // The wait matched the message alone; this compares the whole script. Its && guard makes it do
    // nothing on a page that does not define __corvaneStatus.
    EXPECT_EQ(backend_->webview("main")->scripts.back(),
              R"(window.__corvaneStatus && window.__corvaneStatus({"error":true,)"
              R"("message":"viewer navigation state is unavailable"}))");
}

TEST_F(WindowedApp, ClosingWindowMainGoesThroughTheQuitFlow) {
    start();
    backend_->person_closes("main");
    // Joining first means the run has ended with its exit code before the quitting flag is read.
    EXPECT_EQ(run_->join(), 0);
    EXPECT_TRUE(app_->state<app::QuitState>()->quitting);
}

TEST_F(WindowedApp, ExitRequestWithoutCodeGoesThroughTheQuitFlow) {
    start();
    // The framework asks on its own (no code): the quit flow decides, and ends with 0.
    ASSERT_TRUE(backend_->on_main([&] {
        // The event is passed by reference and the handler marks it in place, so the same object
        // is inspected afterwards. Prevented means the framework's own exit is held back while the
        // quit flow ends the run.
        fw::RunEvent event = fw::ExitRequestedEvent{};
        handle_run_event(*app_, event);
        EXPECT_TRUE(std::get<fw::ExitRequestedEvent>(event).prevented());
    }));
    EXPECT_EQ(run_->join(), 0);

    // The presence of a code decides, not its being nonzero: with code 0 the request is let
    // through. The run is already over, so the handler is called directly.
    fw::ExitRequestedEvent request;
    request.code = 0;
    fw::RunEvent with_code = request;
    handle_run_event(*app_, with_code);
    EXPECT_FALSE(std::get<fw::ExitRequestedEvent>(with_code).prevented());
}

TEST_F(WindowedApp, ClosingAnotherWindowIsLeftAlone) {
    start();
    // No window called "browser" is created; the event goes straight to the handler, which must
    // tell it from "main" by its label.
    fw::RunEvent event = fw::WindowEvent{"browser", fw::CloseRequested{}};
    handle_run_event(*app_, event);
    EXPECT_FALSE(std::get<fw::CloseRequested>(std::get<fw::WindowEvent>(event).kind).prevented());
    EXPECT_FALSE(app_->state<app::QuitState>()->quitting);
}

TEST(WindowedStart, DeepLinkOnTheCommandLineIsCurrentOnlyWhenAlone) {
    struct Case {
        std::vector<std::string> args;
        bool linked;
    };
    // A link counts only as the sole argument after the program name and only with the corvane
    // scheme. One further argument, as in the second case, is enough to leave it out.
    const Case cases[] = {
        {{"corvane-desktop", "corvane://open?session=abc"}, true},
        {{"corvane-desktop", "corvane://open?session=abc", "extra"}, false},
        {{"corvane-desktop", "https://open?session=abc"}, false},
        {{"corvane-desktop"}, false},
    };
    for (const auto& c : cases) {
        ConfigHome home;
        auto backend = std::make_shared<test::HeadlessBackend>();
        auto app = build_windowed_app(c.args, backend,
                                      {.open_link = [](std::string) {},
                                       .probe_port = [] { return std::uint16_t{7824}; }});
        ASSERT_TRUE(app) << app.error();
        const auto links = app->plugin<fw::DeepLinkPlugin>()->get_current();
        // Two layers are checked: the query itself must succeed, and then the optional inside it
        // says whether there is a link. No HeadlessRun is needed, since the command line is
        // already handled during the build.
        ASSERT_TRUE(links);
        EXPECT_EQ(links->has_value(), c.linked) << testing::PrintToString(c.args);
    }
}

}  // namespace
}  // namespace corvane::shell
