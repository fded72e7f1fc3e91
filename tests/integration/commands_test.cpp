// The pages' twelve commands on the headless backend: names, arguments read
// in order with the framework's errors, the caller rules (window label, and
// the viewer origin as the calling web view reports it at call time), the
// refusal texts, the bodies, and the hand-off of three commands to tasks.
#include "shell/commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "framework/builder.h"
#include "platform/process.h"
#include "app/state.h"
#include "shell/appearance.h"
#include "shell/caller.h"
#include "shell/menubar.h"
#include "shell/open_panel.h"
#include "shell/run_events.h"
#include "shell/updates.h"
#include "shell/windowed_start.h"
#include "support/framework_helpers.h"
#include "support/headless_backend.h"
#include "support/raw_http_server.h"
#include "support/temp_dir.h"
#include "viewer/window_secret.h"

namespace corvane::shell {
namespace {

namespace fs = std::filesystem;
using test::address;

// Serves both as the list of grants and as the list of names the dispatcher must know, so a new
// command has to be added here to be reachable in these tests.
const std::vector<std::string> kCommands = {
    "browser_chrome",           "browser_open",         "desktop_choose_paths",
    "desktop_quit_decision",    "desktop_quit_status",  "desktop_theme_preference",
    "desktop_titlebar_metrics", "desktop_update_start", "desktop_update_status",
    "desktop_window_secret",    "menubar_hide",         "menubar_open",
};

constexpr const char* kViewer = "http://127.0.0.1:7824/?token=t0k";
constexpr const char* kSplash = "corvane-asset://localhost/index.html";

std::string show(const std::optional<test::Answer>& answer) {
    if (!answer) return "no answer";
    return (answer->ok ? "ok " : "error ") + answer->value.dump();
}
// Goes through JSON so that quotes, tabs and backslashes in a text are escaped just as show()
// prints them.
std::string error(std::string_view text) { return "error " + Json(text).dump(); }
std::string ok(const Json& value) { return "ok " + value.dump(); }

// Points the configuration folder at a temporary one, and keeps CORVANE_BIN unset.
class TestEnvironment {
public:
    // Environment variables belong to the whole process, so an object of this class has to exist
    // before the program under test reads them.
    TestEnvironment() {
        ::setenv("XDG_CONFIG_HOME", config_.path.c_str(), 1);
        ::unsetenv("CORVANE_BIN");
    }
    ~TestEnvironment() {
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("CORVANE_BIN");
    }
    fs::path appearance() const { return config_.path / "app.corvane.desktop" / "appearance"; }

private:
    test::TempDir config_;
};

// Every command name given to every window, for local pages and plain HTTP
// on 127.0.0.1 and localhost: the dispatcher's own rules are what is seen.
fw::CommandAuthority grant_everywhere(const std::vector<std::string>& keys) {
    // Each key gets three grants, one for local pages and one for each of the two HTTP patterns,
    // and each grant names all four windows. Pages of another kind, such as data: or blob:, match
    // none of them by their own address.
    fw::CommandAuthority authority;
    const std::vector<std::string> windows = {"main", "browser", "menubar", "other"};
    for (const auto& key : keys) {
        auto& grants = authority.allowed[key];
        grants.push_back(fw::Grant{fw::ExecutionContext{true, ""}, windows, {}});
        for (const char* pattern : {"http://127.0.0.1:*", "http://localhost:*"}) {
            grants.push_back(fw::Grant{fw::ExecutionContext{false, pattern}, windows, {}});
        }
    }
    return authority;
}

// Sets up the command dispatcher with its state objects and three plain windows, without the rest
// of the program. The test keeps shared pointers to the viewer, quit and server state it hands
// over, so it can change what a command sees between two calls and look at what a command has
// changed.
class Commands : public testing::Test {
protected:
    void SetUp() override {
        auto keys = kCommands;
        // These near misses are granted too. Otherwise the access check would refuse them, and the
        // dispatcher's exact comparison of names would not be tested.
        for (const char* odd : {"Browser_open", "browser_open ", "MENUBAR_HIDE", "menubar_hide\t",
                                "desktop_window_secrets", ""}) {
            keys.emplace_back(odd);
        }
        fw::Builder builder;
        builder.command_line({"corvane-desktop"}).invoke_handler(dispatch_ipc_command);
        // No member keeps this object; tests that need it fetch it with app_->state.
        builder.manage(std::make_shared<app::UpdateState>(app::make_desktop_token()));
        builder.manage(quit_);
        builder.manage(server_);
        builder.manage(viewer_);
        auto built = builder.build(
            test::context_with({test::window_config("main"), test::window_config("browser"),
                                test::window_config("menubar")},
                               grant_everywhere(keys)),
            backend_);
        ASSERT_TRUE(built) << built.error();
        app_.emplace(*built);
        run_.emplace(*app_, backend_);
    }

    // `claimed` is the address that the call itself gives for its page, as opposed to the one the
    // web view reports. Without it the backend is left to use its own.
    std::string call(std::string_view webview, std::string command,
                     fw::Payload payload = Json::object(),
                     std::optional<url::Url> claimed = std::nullopt) {
        return show(backend_->page_invokes(webview, std::move(command), std::move(payload),
                                           std::move(claimed)));
    }

    // Sets only the address. No process is started, so commands that need the running viewer still
    // fail after this.
    void viewer_is_up(const char* viewer = kViewer) {
        viewer_->fields.lock()->viewer_url = address(viewer);
    }
    // The page the web view shows (the navigation is not checked here).
    void show_page(std::string_view webview, std::string_view page) {
        // A failed ASSERT leaves only this helper and not the test that called it, so the page is
        // part of the message.
        ASSERT_TRUE(backend_->page_navigates(webview, address(page))) << page;
    }
    // A window that is gone and one without an address both give "", which suits use inside
    // wait_until.
    std::string shown(std::string_view webview) {
        const auto state = backend_->webview(webview);
        return state && state->url ? url::href(*state->url) : "";
    }

    // The first member, so the environment is in place before the application is built and stays
    // until the run and the application are destroyed.
    TestEnvironment environment_;
    std::shared_ptr<app::ViewerState> viewer_ = std::make_shared<app::ViewerState>();
    std::shared_ptr<app::QuitState> quit_ = std::make_shared<app::QuitState>();
    std::shared_ptr<app::ServerProcess> server_ = std::make_shared<app::ServerProcess>();
    std::shared_ptr<test::HeadlessBackend> backend_ = std::make_shared<test::HeadlessBackend>();
    std::optional<fw::App> app_;
    std::optional<test::HeadlessRun> run_;
};

TEST_F(Commands, OnlyTheTwelveNamesExactlyAsWritten) {
    for (const char* name : {"Browser_open", "browser_open ", "MENUBAR_HIDE", "menubar_hide\t",
                             "desktop_window_secrets", ""}) {
        // The message must repeat the name exactly as sent. PrintToString makes the trailing space
        // and the tab visible when this fails.
        EXPECT_EQ(call("main", name), error(fw::command_not_found_error(name)))
            << testing::PrintToString(std::string(name));
    }
    // Each of the twelve is taken (whatever it then answers).
    for (const auto& name : kCommands) {
        EXPECT_NE(call("main", name), error(fw::command_not_found_error(name))) << name;
    }
}

TEST_F(Commands, ArgumentsAreReadInOrderBeforeAnyCheck) {
    // Nothing is known about the viewer and window `main` shows the splash page,
    // so every error here comes from the arguments, not from a caller check.
    using fw::arg_type_error;
    using fw::missing_arg_error;
    struct Case {
        const char* command;
        Json args;
        std::string answer;
    };
    const Json no_args = Json::object();
    // Arguments are read one by one in a fixed order, and the first bad one decides the answer.
    // With folders "true" and probe 1 the error is about folders; with folders true it moves on to
    // probe. Null counts as not given for an optional argument such as probe, but is a type error
    // for a required one such as folders. `request` may be any JSON value, null included, so only
    // its absence is an error. Unknown names are ignored.
    const Case cases[] = {
        {"browser_open",
         {{"probe", "yes"}},
         error(arg_type_error("browser_open", "probe", "yes", "a boolean"))},
        {"browser_open", {{"probe", nullptr}}, error(kNotReadyYet)},
        {"browser_open", {{"probe", true}, {"extra", {1, 2}}}, error(kNotReadyYet)},
        {"browser_chrome", no_args, error(missing_arg_error("browser_chrome", "request"))},
        {"browser_chrome", {{"request", nullptr}}, error(kNotReadyYet)},
        {"browser_chrome", {{"request", "layout"}}, error(kNotReadyYet)},
        {"desktop_choose_paths", no_args,
         error(missing_arg_error("desktop_choose_paths", "folders"))},
        {"desktop_choose_paths",
         {{"folders", nullptr}},
         error(arg_type_error("desktop_choose_paths", "folders", nullptr, "a boolean"))},
        {"desktop_choose_paths",
         {{"folders", "true"}, {"probe", 1}},
         error(arg_type_error("desktop_choose_paths", "folders", "true", "a boolean"))},
        {"desktop_choose_paths",
         {{"folders", true}, {"probe", 1}},
         error(arg_type_error("desktop_choose_paths", "probe", 1, "a boolean"))},
        {"desktop_choose_paths",
         {{"folders", false}, {"probe", nullptr}, {"x", 1}},
         error(kNoOpenPanel)},
        {"desktop_quit_decision", no_args,
         error(missing_arg_error("desktop_quit_decision", "decision"))},
        {"desktop_quit_decision",
         {{"decision", "cancel"}},
         error(missing_arg_error("desktop_quit_decision", "workIds"))},
        {"desktop_quit_decision",
         {{"decision", nullptr}, {"workIds", Json::array()}},
         error(arg_type_error("desktop_quit_decision", "decision", nullptr, "a string"))},
        {"desktop_quit_decision",
         {{"decision", "cancel"}, {"workIds", "a"}},
         error(arg_type_error("desktop_quit_decision", "workIds", "a", "a list"))},
        {"desktop_quit_decision",
         {{"decision", "cancel"}, {"workIds", {"a", 2}}},
         error(arg_type_error("desktop_quit_decision", "workIds", {"a", 2}, "a list"))},
        {"desktop_theme_preference", no_args,
         error(missing_arg_error("desktop_theme_preference", "preference"))},
        {"desktop_theme_preference",
         {{"preference", nullptr}},
         error(arg_type_error("desktop_theme_preference", "preference", nullptr, "a string"))},
        {"desktop_theme_preference",
         {{"preference", {"dark"}}},
         error(arg_type_error("desktop_theme_preference", "preference", {"dark"}, "a string"))},
        {"desktop_update_start",
         {{"workIds", "a"}, {"downloadOnly", "no"}},
         error(arg_type_error("desktop_update_start", "workIds", "a", "a list"))},
        {"desktop_update_start",
         {{"workIds", {"a"}}, {"downloadOnly", "no"}},
         error(arg_type_error("desktop_update_start", "downloadOnly", "no", "a boolean"))},
        {"desktop_update_start",
         {{"workIds", nullptr}, {"downloadOnly", nullptr}},
         error(kViewerNotReady)},
        {"menubar_open", no_args, error(missing_arg_error("menubar_open", "path"))},
        {"menubar_open",
         {{"path", 5}},
         error(arg_type_error("menubar_open", "path", 5, "a string"))},
        {"menubar_open", {{"path", "/"}}, error(kNotReadyYet)},
        // Commands without arguments ignore whatever is sent.
        {"desktop_titlebar_metrics", {{"x", 1}}, ok({{"overlay", false}})},
        {"desktop_update_status", {{"x", 1}}, error(kViewerNotReady)},
        {"desktop_window_secret", {{"x", 1}}, error(kNotReadyYet)},
        {"desktop_quit_status", {{"x", 1}}, error(kViewerNotReady)},
        {"menubar_hide", {{"x", 1}}, ok(nullptr)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call("main", c.command, c.args), c.answer) << c.command << " " << c.args.dump();
    }

    // Raw bytes, or arguments that are not an object, where named values are read.
    const fw::Bytes bytes = {1, 2, 3};
    // Each command is paired with the argument it reads first, because reading stops there and the
    // error names that key.
    for (const auto& [command, key] : std::vector<std::pair<std::string, std::string>>{
             {"browser_open", "probe"},
             {"browser_chrome", "request"},
             {"desktop_choose_paths", "folders"},
             {"desktop_quit_decision", "decision"},
             {"desktop_theme_preference", "preference"},
             {"desktop_update_start", "workIds"},
             {"menubar_open", "path"},
         }) {
        EXPECT_EQ(call("main", command, bytes), error(fw::raw_payload_error(command, key)));
        EXPECT_EQ(call("main", command, Json::array({1})),
                  error(fw::args_not_object_error(command, key)));
    }
    // This command reads no arguments, so the form of the payload does not matter to it.
    EXPECT_EQ(call("main", "desktop_titlebar_metrics", bytes), ok({{"overlay", false}}));
    // Nothing was stored by the refused calls.
    EXPECT_FALSE(fs::exists(environment_.appearance()));
}

// The viewer-page commands against every kind of caller.
TEST_F(Commands, ViewerPageCommandsAskTheWebViewWhereItIs) {
    // The answer for a caller that passed the check on this platform: the built-in browser is
    // reported as not supported, in an ok reply and not as an error.
    const std::string browser_open_ok =
        ok({{"supported", false},
            {"message", "The built-in browser is available in Corvane for macOS."},
            {"placement", "docked"}});
    // One reply for each of the five commands that ask where their caller is, so that one page can
    // be judged against all five at once.
    struct Expected {
        std::string browser_open, browser_chrome, window_secret, update_status, update_start;
    };
    // Most of these are errors as well, but errors from behind the caller check: no browser state
    // is set up, no viewer process runs, and updates go through the installer. They are what shows
    // that the caller was accepted.
    const Expected accepted{browser_open_ok, error(kBrowserNotReady),
                            error(viewer::kViewerNotRunning), ok({{"state", "idle"}}),
                            error(kUseWindowsInstaller)};
    // Each command refuses in its own words, and no text here equals its counterpart in
    // `accepted`. That difference is what lets the tables below tell the two outcomes apart.
    const Expected refused{error(kOnlyMainOpensBrowser), error(kOnlyBrowserControls),
                           error(kOnlyMainAnswersAsYou), error(kUpdatesOnlyInstalled),
                           error(kUpdatesOnlyInstalled)};

    // The calls go out in the order they are written, since a braced list is evaluated from left
    // to right.
    const auto run_all = [&](std::string_view webview, std::optional<url::Url> claimed) {
        return Expected{
            call(webview, "browser_open", Json::object(), claimed),
            call(webview, "browser_chrome", Json{{"request", {{"op", "layout"}}}}, claimed),
            call(webview, "desktop_window_secret", Json::object(), claimed),
            call(webview, "desktop_update_status", Json::object(), claimed),
            call(webview, "desktop_update_start", Json{{"workIds", {"w1"}}}, claimed),
        };
    };
    const auto same = [](const Expected& a, const Expected& b) {
        return a.browser_open == b.browser_open && a.browser_chrome == b.browser_chrome &&
               a.window_secret == b.window_secret && a.update_status == b.update_status &&
               a.update_start == b.update_start;
    };
    const auto print = [](const Expected& e) {
        return e.browser_open + " | " + e.browser_chrome + " | " + e.window_secret + " | " +
               e.update_status + " | " + e.update_start;
    };

    // Before the viewer has announced itself.
    show_page("main", "http://127.0.0.1:7824/?token=t0k");
    // The page is already the right one, so these answers come from the missing viewer address
    // alone. The update commands use another text for this than the first three.
    const Expected before{error(kNotReadyYet), error(kNotReadyYet), error(kNotReadyYet),
                          error(kViewerNotReady), error(kViewerNotReady)};
    EXPECT_TRUE(same(run_all("main", std::nullopt), before))
        << print(run_all("main", std::nullopt));

    viewer_is_up();
    struct Case {
        const char* page;
        std::optional<const char*> claimed;  // what the call itself says (the access check's view)
        const Expected* expected;
    };
    const Case cases[] = {
        {"http://127.0.0.1:7824/?token=t0k", {}, &accepted},
        {"http://127.0.0.1:7824/settings/a?b=c#d", {}, &accepted},
        {"blob:http://127.0.0.1:7824/6b1d0c2e-5a4f-4e7b-9c8d-0f1e2d3c4b5a", kViewer, &accepted},
        {"http://localhost:7824/?token=t0k", {}, &refused},
        {"http://127.0.0.1:7825/?token=t0k", {}, &refused},
        {"blob:http://localhost:7824/6b1d0c2e-5a4f-4e7b-9c8d-0f1e2d3c4b5a", kViewer, &refused},
        {kSplash, {}, &refused},
        // The web view is asked where it is: a call that claims the viewer's
        // address from another page is refused.
        {"http://localhost:7824/", kViewer, &refused},
        {"data:text/html,x", kViewer, &refused},
    };
    for (const auto& c : cases) {
        show_page("main", c.page);
        const auto claimed = c.claimed ? std::optional(address(*c.claimed)) : std::nullopt;
        const Expected got = run_all("main", claimed);
        EXPECT_TRUE(same(got, *c.expected)) << c.page << ": " << print(got);
    }

    // A page that cannot report its address: that failure's text, for each.
    show_page("main", kViewer);
    backend_->fail_url("main", "the page went away");
    const std::string gone = error("the page went away");
    // Not being able to tell where the page is counts as a failure of its own and is passed on
    // word for word; it is not turned into a refusal.
    EXPECT_TRUE(same(run_all("main", std::nullopt), Expected{gone, gone, gone, gone, gone}));
    // Taken back so that the later calls from window `main` are judged by their page again.
    backend_->fail_url("main", std::nullopt);

    // Other windows at the viewer origin: only the browser's own page at
    // exactly "/browser" passes the browser control's caller test.
    const Expected browser_page{error(kOnlyMainOpensBrowser), error(kBrowserNotReady),
                                error(kOnlyMainAnswersAsYou), error(kUpdatesOnlyInstalled),
                                error(kUpdatesOnlyInstalled)};
    const std::pair<const char*, const Expected*> others[] = {
        {"http://127.0.0.1:7824/browser", &browser_page},
        {"http://127.0.0.1:7824/browser?tab=2#x", &browser_page},
        {"http://127.0.0.1:7824/browser/", &refused},
        {"http://127.0.0.1:7824/browser/x", &refused},
        {"http://127.0.0.1:7824/Browser", &refused},
        {"http://localhost:7824/browser", &refused},
    };
    for (const auto& [page, expected] : others) {
        show_page("browser", page);
        const Expected got = run_all("browser", std::nullopt);
        EXPECT_TRUE(same(got, *expected)) << page << ": " << print(got);
    }
    // The right page in the wrong window: "/browser" helps only window browser.
    show_page("menubar", "http://127.0.0.1:7824/browser");
    EXPECT_TRUE(same(run_all("menubar", std::nullopt), refused));

    // A development runtime gets no updates.
    show_page("main", kViewer);
    ::setenv("CORVANE_BIN", "", 1);
    // The variable was set to an empty text, so being set is what counts, not its value. It is
    // read at each call, which is why the status works again as soon as it is unset.
    EXPECT_EQ(call("main", "desktop_update_status"), error(kUpdatesOnlyInstalled));
    EXPECT_EQ(call("main", "desktop_update_start"), error(kUpdatesOnlyInstalled));
    ::unsetenv("CORVANE_BIN");
    EXPECT_EQ(call("main", "desktop_update_status"), ok({{"state", "idle"}}));
}

TEST_F(Commands, BrokenViewerStateCountsAsNotReady) {
    viewer_is_up();
    show_page("main", kViewer);
    // The address is still stored and the page is still right, so the broken mark alone causes the
    // refusals below. The browser, secret and menubar commands treat it like a viewer that is not
    // ready; the update and quit commands report the state itself as unavailable.
    viewer_->fields.lock().mark_broken();
    EXPECT_EQ(call("main", "browser_open"), error(kNotReadyYet));
    EXPECT_EQ(call("main", "browser_chrome", Json{{"request", {{"op", "x"}}}}),
              error(kNotReadyYet));
    EXPECT_EQ(call("main", "desktop_window_secret"), error(kNotReadyYet));
    EXPECT_EQ(call("main", "menubar_open", Json{{"path", "/"}}), error(kNotReadyYet));
    EXPECT_EQ(call("main", "desktop_update_status"), error(kViewerStateUnavailable));
    EXPECT_EQ(call("main", "desktop_update_start"), error(kViewerStateUnavailable));
    EXPECT_EQ(call("main", "desktop_quit_status"), error(kViewerStateUnavailable));
}

TEST_F(Commands, WindowSecretsReachTheRunningViewerFirst) {
    viewer_is_up();
    show_page("main", kViewer);
    EXPECT_EQ(call("main", "desktop_window_secret"), error(viewer::kViewerNotRunning));

    // A stand-in runtime that copies its input to a file.
    test::TempDir dir;
    const fs::path received = dir.path / "input";
    platform::Command command;
    command.program = "/bin/sh";
    // The first word after the script becomes $0 in the shell, so the file's path is passed as
    // data and needs no quoting inside the script.
    command.args = {"-c", "cat > \"$0\"", received.string()};
    command.in = platform::Stdio::pipe();
    auto child = platform::spawn(std::move(command));
    ASSERT_TRUE(child) << child.error();
    platform::UniqueFd input = child->take_stdin();
    // Hands the process and the writing end of its input over to the program's state, where the
    // command looks for a running viewer. From here on the test holds neither.
    server_->child.lock()->emplace(app::ViewerChild{std::move(*child), std::move(input)});

    std::set<std::string> secrets;
    for (int i = 0; i < 2; ++i) {
        const auto answer = backend_->page_invokes("main", "desktop_window_secret");
        ASSERT_TRUE(answer && answer->ok && answer->value.is_string()) << show(answer);
        const auto secret = answer->value.get<std::string>();
        // 64 characters of lower-case hexadecimal stand for 32 bytes.
        EXPECT_EQ(secret.size(), 64u);
        EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos) << secret;
        secrets.insert(secret);
    }
    // Each call makes a new secret; a repeated one would leave a single entry in the set.
    EXPECT_EQ(secrets.size(), 2u);

    // Closing its input ends the stand-in; it received both secrets, in order.
    {
        std::optional<app::ViewerChild> taken = std::move(*server_->child.lock());
        // Moving out of an optional leaves it engaged with a moved-from value. The reset is what
        // makes the state say that no viewer is running.
        server_->child.lock()->reset();
        ASSERT_TRUE(taken);
        // Must come before the wait: cat ends only when its input is closed, so waiting first
        // would not return.
        taken->stdin_pipe.reset();
        ASSERT_TRUE(taken->process.wait());
    }
    std::ifstream in(received);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line)) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& l : lines) {
        const auto parsed = json::parse(l);
        ASSERT_TRUE(parsed) << l;
        // A secret counts as delivered when it stands in a JSON object of its own line under
        // "window_secret". Any secret the page was given but the process was not would be missing
        // here.
        EXPECT_TRUE(secrets.contains(parsed->value("window_secret", ""))) << l;
    }
}

TEST_F(Commands, TitlebarMetricsHaveNoOverlayInAnyWindow) {
    viewer_is_up();
    show_page("main", kViewer);
    // Windows browser and menubar have not been sent to the viewer, yet they get the same answer:
    // this command has no caller check.
    for (const char* webview : {"main", "browser", "menubar"}) {
        EXPECT_EQ(call(webview, "desktop_titlebar_metrics"), ok({{"overlay", false}})) << webview;
    }
}

TEST_F(Commands, ThemePreferenceIsKeptOnlyForWindowMain) {
    const fs::path file = environment_.appearance();
    EXPECT_EQ(call("browser", "desktop_theme_preference", Json{{"preference", "dark"}}),
              error(kOnlyMainKeepsAppearance));
    // The refusal comes before anything is written, so not even an empty file may appear.
    EXPECT_FALSE(fs::exists(file));
    // The label is all that counts: the splash page in window `main` may store.
    EXPECT_EQ(call("main", "desktop_theme_preference", Json{{"preference", "Dark"}}),
              error(kUnknownAppearance));
    // Blanks around the word are removed before it is compared and stored, but capitals are not
    // changed: "Dark" was refused just above.
    EXPECT_EQ(call("main", "desktop_theme_preference", Json{{"preference", " dark "}}),
              ok(nullptr));
    std::ifstream in(file, std::ios::binary);
    // Read as raw bytes, so a blank or a line end written after the word would show.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "dark");
}

TEST_F(Commands, OpenPanelRefusesEveryWindowInItsOwnWords) {
    viewer_is_up();
    for (const bool folders : {true, false}) {
        // Window `main` passes the caller check and then learns that there is no panel here. The
        // other windows below are stopped earlier with a different text, even though no panel
        // could open for them either.
        EXPECT_EQ(call("main", "desktop_choose_paths", Json{{"folders", folders}}),
                  error(kNoOpenPanel));
        EXPECT_EQ(call("main", "desktop_choose_paths", Json{{"folders", folders}, {"probe", true}}),
                  error(kNoOpenPanel));
        for (const char* other : {"browser", "menubar"}) {
            EXPECT_EQ(call(other, "desktop_choose_paths", Json{{"folders", folders}}),
                      error(kOnlyMainOpensPanel));
        }
    }
    // The argument errors come first from every window.
    EXPECT_EQ(call("browser", "desktop_choose_paths", Json{{"probe", false}}),
              error(fw::missing_arg_error("desktop_choose_paths", "folders")));
}

TEST_F(Commands, QuitCommandsCheckTheirCallerAndAcceptACancelFromMain) {
    const Json cancel = {{"decision", "cancel"}, {"workIds", Json::array()}};
    const Json quit = {{"decision", "quit"}, {"workIds", {"w1"}}};

    // A cancel from window `main` is always taken, even from the splash page
    // before the viewer is up, and clears the quit flags.
    quit_->check_pending = true;
    quit_->quick_stop = true;
    EXPECT_EQ(call("main", "desktop_quit_decision", cancel), ok({{"cancelled", true}}));
    EXPECT_FALSE(quit_->check_pending);
    EXPECT_FALSE(quit_->quick_stop);

    // The exception is for a cancel alone: the status and a "quit" from the same splash page need
    // the viewer first.
    EXPECT_EQ(call("main", "desktop_quit_status"), error(kViewerNotReady));
    EXPECT_EQ(call("main", "desktop_quit_decision", quit), error(kViewerNotReady));
    viewer_is_up();
    EXPECT_EQ(call("main", "desktop_quit_status"), error(kQuitOnlyFromViewer));  // splash page
    // For window browser even a cancel goes through the caller check, unlike the one from window
    // `main` above.
    EXPECT_EQ(call("browser", "desktop_quit_decision", cancel), error(kQuitOnlyFromViewer));
    show_page("main", "http://localhost:7824/");
    EXPECT_EQ(call("main", "desktop_quit_decision", quit), error(kQuitOnlyFromViewer));
    show_page("main", kViewer);
    // The checks run in the order viewer known, caller accepted, quit pending. The last one fails
    // here because the cancel at the start cleared check_pending.
    EXPECT_EQ(call("main", "desktop_quit_status"), error(kNoQuitPending));
    EXPECT_EQ(call("main", "desktop_quit_decision", quit), error(kNoQuitPending));
}

TEST_F(Commands, QuitCommandsAskTheViewerOnlyForDecisionsThatNeedIt) {
    const std::string listed = R"({"pending_requests":0,"work":["w1"]})";
    // Gives the same reply to every request, so the status and the later prepare request both
    // receive this list. Its port is only known now, which is why the viewer address is put
    // together afterwards.
    test::RawHttpServer viewer(test::http_reply(200, listed));
    const std::string at = "http://127.0.0.1:" + std::to_string(viewer.port()) + "/?token=t0k";
    viewer_is_up(at.c_str());
    show_page("main", at);
    quit_->check_pending = true;
    const auto decide = [&](const char* decision) {
        return call("main", "desktop_quit_decision",
                    Json{{"decision", decision}, {"workIds", {"w1"}}});
    };

    EXPECT_EQ(call("main", "desktop_quit_status"), "ok " + listed);
    // Decisions are compared exactly, so a capital letter makes an unknown one.
    EXPECT_EQ(decide("Quit"), error(kUnknownQuitAction));
    // While an update is installing, both ways of going on are held back, since either would act
    // on a program that is being replaced.
    app_->state<app::UpdateState>()->installing = true;
    EXPECT_EQ(decide("quit"), error(kWaitForUpdate));
    EXPECT_EQ(decide("background"), error(kWaitForUpdate));
    app_->state<app::UpdateState>()->installing = false;
    // The three refused decisions sent nothing to the viewer; they were decided from the program's
    // own state.
    EXPECT_EQ(viewer.requests().size(), 1u);  // the status only

    // A prepare answer without `ready` true is handed back and changes nothing.
    quit_->quick_stop = true;
    EXPECT_EQ(decide("quit"), "ok " + listed);
    // Request 0 was the status, so request 1 is the prepare call. The page's "workIds" is sent on
    // to the viewer as "work_ids".
    EXPECT_EQ(viewer.requests().at(1).body, R"({"work_ids":["w1"]})");
    EXPECT_TRUE(quit_->check_pending);
    EXPECT_TRUE(quit_->quick_stop);
    EXPECT_FALSE(quit_->quitting);

    EXPECT_EQ(decide("background"), ok({{"background", true}}));
    // Carrying on in the background minimises window `main` and settles the question. The same
    // decision given again therefore finds no pending quit.
    EXPECT_TRUE(backend_->window("main")->minimized);
    EXPECT_FALSE(quit_->check_pending);
    EXPECT_EQ(decide("background"), error(kNoQuitPending));
}

TEST_F(Commands, QuitThatTheViewerAcceptsBeginsTheShutdown) {
    test::RawHttpServer viewer(test::http_reply(200, R"({"keeps_work":1,"ready":true})"));
    const std::string at = "http://127.0.0.1:" + std::to_string(viewer.port()) + "/?token=t0k";
    viewer_is_up(at.c_str());
    show_page("main", at);
    quit_->check_pending = true;
    {
        // The stop waits for app::ServerProcess, so the loop outlives the answer.
        auto held = server_->child.lock();
        // The answer must arrive while the test still holds the lock that the stop needs. This
        // shows that the stop does not run inside the call, which would otherwise block here. The
        // viewer's reply is handed to the page whole, keeps_work included.
        EXPECT_EQ(
            call("main", "desktop_quit_decision", Json{{"decision", "quit"}, {"workIds", {"w1"}}}),
            ok({{"keeps_work", 1}, {"ready", true}}));
        EXPECT_TRUE(quit_->quitting);
        EXPECT_TRUE(quit_->quick_stop);
    }
    // Waits only after the lock has been released by the end of the block above; with the lock
    // still held the stop could not finish and join() would not return.
    EXPECT_EQ(run_->join(), 0);
}

// ---- menubar routing ----

TEST_F(Commands, MenubarOpenRoutesTheViewerRootInPlace) {
    viewer_is_up();
    show_page("main", kViewer);
    // Takes the focus away so that the check at the end can see the command give it back.
    backend_->person_focuses("main", false);
    for (const char* path : {"/", "/?session=c0nv-1"}) {
        // The command hides the menubar window in each round, so it is shown again before the
        // next. Window calls are made on the main thread here.
        ASSERT_TRUE(backend_->on_main([&] { (void)app_->window("menubar")->show(); }));
        EXPECT_EQ(call("menubar", "menubar_open", Json{{"path", path}}), ok(nullptr)) << path;
        backend_->run_until_idle();
        // The script got the path itself, not the resolved address.
        EXPECT_EQ(backend_->webview("main")->scripts.back(), route_script(path).value());
        // The address has not changed, so the page was routed by the script and not loaded again;
        // it keeps its token and its state.
        EXPECT_EQ(shown("main"), kViewer);
        EXPECT_FALSE(backend_->window("menubar")->visible);
        // The menubar page is told that it is being hidden as well as having its window hidden.
        EXPECT_EQ(backend_->webview("menubar")->scripts.back(), kMenubarHideScript);
        EXPECT_TRUE(backend_->window("main")->focused);
    }
}

TEST_F(Commands, MenubarOpenNavigatesEverywhereElse) {
    viewer_is_up();
    struct Case {
        const char* shown;
        const char* path;
        const char* target;
    };
    const Case cases[] = {
        // Another path than the root: the token is not carried over.
        {kViewer, "/settings", "http://127.0.0.1:7824/settings"},
        {kViewer, "/settings?tab=a#b", "http://127.0.0.1:7824/settings?tab=a#b"},
        // Window `main` is not on the viewer root, or not at the viewer at all.
        {"http://127.0.0.1:7824/settings", "/?session=x", "http://127.0.0.1:7824/?session=x"},
        {kSplash, "/", "http://127.0.0.1:7824/"},
        {"http://localhost:7824/", "/?a=1", "http://127.0.0.1:7824/?a=1"},
    };
    for (const auto& c : cases) {
        show_page("main", c.shown);
        // The number is taken before the call because scripts from earlier rows would stay in the
        // list; an unchanged number means that this row ran none.
        const auto scripts = backend_->webview("main")->scripts.size();
        EXPECT_EQ(call("menubar", "menubar_open", Json{{"path", c.path}}), ok(nullptr)) << c.path;
        // The answer may arrive before the navigation has taken effect, so the address is waited
        // for and not read once.
        ASSERT_TRUE(backend_->wait_until([&] { return shown("main") == c.target; }))
            << c.shown << " " << c.path << " -> " << shown("main");
        EXPECT_EQ(backend_->webview("main")->scripts.size(), scripts);
    }
}

TEST_F(Commands, MenubarOpenRefusesOtherPagesAndHidesNothing) {
    EXPECT_EQ(call("menubar", "menubar_open", Json{{"path", "/"}}), error(kNotReadyYet));
    viewer_is_up();
    show_page("main", kViewer);
    // A path must start with one slash and stay on the viewer. "//evil.example/" names another
    // host; a backslash counts as a slash in http addresses, and tabs and line ends are dropped
    // when an address is parsed, so "/\t/evil.example/" would turn into the same thing. Checking
    // only the first two characters for slashes would let these through.
    for (const char* path : {"", "?a=1", "settings", "//evil.example/", "/\\evil.example", "/a\\b",
                             "/\t/evil.example/", "/\n/evil.example/"}) {
        EXPECT_EQ(call("menubar", "menubar_open", Json{{"path", path}}), error(kOnlyOwnPages))
            << testing::PrintToString(std::string(path));
    }
    backend_->run_until_idle();
    // A refused path has no effect at all: the menubar window stays open, and window `main`
    // neither moves nor runs a script.
    EXPECT_TRUE(backend_->window("menubar")->visible);
    EXPECT_EQ(shown("main"), kViewer);
    EXPECT_TRUE(backend_->webview("main")->scripts.empty());
}

TEST_F(Commands, MenubarOpenWithoutWindowMainOrAScriptThatFails) {
    viewer_is_up();
    show_page("main", kViewer);
    backend_->person_focuses("main", false);
    backend_->fail_eval("main", "the page is busy");
    EXPECT_EQ(call("menubar", "menubar_open", Json{{"path", "/"}}), error("the page is busy"));
    backend_->run_until_idle();
    // The menubar window is hidden even though the script failed, but window `main` is not brought
    // to the front, since it does not show what was asked for.
    EXPECT_FALSE(backend_->window("menubar")->visible);
    EXPECT_FALSE(backend_->window("main")->focused);

    // The failed call above has hidden the window, so it must be visible again for the second half
    // to prove anything.
    ASSERT_TRUE(backend_->on_main([&] { (void)app_->window("menubar")->show(); }));
    backend_->person_closes("main");
    backend_->run_until_idle();
    ASSERT_FALSE(backend_->window("main"));
    // Without window `main` the command reports an error and still hides the menubar window, as it
    // does after a failed script.
    EXPECT_EQ(call("menubar", "menubar_open", Json{{"path", "/"}}), error(kMainWindowUnavailable));
    backend_->run_until_idle();
    EXPECT_FALSE(backend_->window("menubar")->visible);
}

TEST_F(Commands, MenubarHideHidesTheMenubarWindowWhenThereIsOne) {
    EXPECT_EQ(call("menubar", "menubar_hide"), ok(nullptr));
    backend_->run_until_idle();
    EXPECT_FALSE(backend_->window("menubar")->visible);
    // The whole list is compared, so the hide script must have run exactly once and nothing else
    // with it.
    EXPECT_EQ(backend_->webview("menubar")->scripts,
              std::vector<std::string>{std::string(kMenubarHideScript)});

    backend_->person_closes("menubar");
    backend_->run_until_idle();
    // With no menubar window left there is nothing to hide, and that counts as success.
    EXPECT_EQ(call("main", "menubar_hide"), ok(nullptr));
}

// ---- through the program's own capabilities ----

TEST(CommandsInTheApp, GrantsAndDispatcherAgree) {
    TestEnvironment environment;
    auto backend = std::make_shared<test::HeadlessBackend>();
    // Builds the application as it really starts, with its own grants in place of
    // grant_everywhere. A command that the dispatcher knows but the capabilities leave out would
    // be refused here although it passes the tests above.
    auto app = build_windowed_app(
        {"corvane-desktop"}, backend,
        {.open_link = [](std::string) {}, .probe_port = [] { return std::uint16_t{7824}; }});
    ASSERT_TRUE(app) << app.error();
    test::HeadlessRun run(*app, backend, handle_run_event);
    // The default is JSON null and not an empty object; it is used here for calls whose arguments
    // are not read.
    const auto call = [&](std::string_view webview, std::string command, Json args = {}) {
        return show(backend->page_invokes(webview, std::move(command), std::move(args)));
    };

    app->state<app::ViewerState>()->fields.lock()->viewer_url = address(kViewer);
    ASSERT_TRUE(backend->page_navigates("main", address(kViewer)));
    EXPECT_EQ(call("main", "browser_open", {{"probe", true}}),
              ok({{"supported", false},
                  {"message", "The built-in browser is available in Corvane for macOS."},
                  {"placement", "docked"}}));
    EXPECT_EQ(call("main", "desktop_theme_preference", {{"preference", "light"}}), ok(nullptr));
    std::ifstream in(environment.appearance(), std::ios::binary);
    // The preference went through the real grants and reached the file in the temporary
    // configuration folder.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "light");
    EXPECT_EQ(call("main", "desktop_update_status"), ok({{"state", "idle"}}));

    // A name that is not a command is refused by the access check first.
    EXPECT_EQ(call("main", "Browser_open"), error("Command Browser_open not allowed by ACL"));

    // The menubar window has its two commands and nothing more.
    auto menubar = fw::WindowBuilder::from_config(*app, test::window_config("menubar"));
    ASSERT_TRUE(menubar);
    ASSERT_TRUE(menubar->build());
    backend->run_until_idle();
    EXPECT_EQ(call("menubar", "menubar_open", {{"path", "/settings"}}), ok(nullptr));
    // Also waits through the moments in which the web view has no address yet.
    ASSERT_TRUE(backend->wait_until([&] {
        const auto main = backend->webview("main");
        return main && main->url && url::href(*main->url) == "http://127.0.0.1:7824/settings";
    }));
    EXPECT_FALSE(backend->window("menubar")->visible);
    // The dispatcher would have refused this window in its own words; the access check's text
    // shows that the call did not get that far.
    EXPECT_EQ(call("menubar", "desktop_choose_paths", {{"folders", true}}),
              error("Command desktop_choose_paths not allowed by ACL"));
}

}  // namespace
}  // namespace corvane::shell
