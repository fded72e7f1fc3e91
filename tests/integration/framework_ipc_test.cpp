// Command calls from pages on the headless backend: the access check, the
// application's handler, the framework's and the plug-ins' commands, and
// answers given later from tasks.
#include <gtest/gtest.h>

#include <atomic>

#include "framework/builder.h"
#include "framework/plugins/deep_link.h"
#include "framework/plugins/notification.h"
#include "support/framework_helpers.h"
#include "support/headless_backend.h"

namespace corvane::fw {
namespace {

using test::address;
using test::Answer;
using test::context_with;
using test::grant;
using test::HeadlessBackend;
using test::HeadlessRun;
using test::window_config;

// Puts an answer on one line. The value is dumped as JSON, so a string keeps its quotes: the text
// main shows as `ok "main"`, a null as `ok null`. A call that got no answer at all is told apart
// from an error.
std::string show(const std::optional<Answer>& answer) {
    if (!answer) return "no answer";
    return (answer->ok ? "ok " : "error ") + answer->value.dump();
}

// Holds one running application per test. Calls are made as if by a page, through the backend, and
// compared as text.
class FrameworkIpc : public testing::Test {
protected:
    // Grants the keys to the window "main" alone. "other" is opened as well but has no grant,
    // which gives the tests a caller that is refused. Returns void because ASSERT_TRUE needs that.
    void start(Builder builder, const std::vector<std::string>& granted_keys,
               std::vector<WindowConfig> windows = {window_config("main"),
                                                    window_config("other")}) {
        auto built = builder.build(context_with(std::move(windows), grant(granted_keys, {"main"})),
                                   backend_);
        ASSERT_TRUE(built) << built.error();
        app_.emplace(*built);
        run_.emplace(*app_, backend_);
    }
    // Invokes a command as the page of the given web view. The defaults are an empty argument
    // object and no address, which stands for the page's own.
    std::string call(std::string_view webview, std::string command,
                     Payload payload = Json::object(), std::optional<url::Url> url = std::nullopt) {
        return show(backend_->page_invokes(webview, std::move(command), std::move(payload),
                                           std::move(url)));
    }

    std::shared_ptr<HeadlessBackend> backend_ = std::make_shared<HeadlessBackend>();
    std::optional<App> app_;
    // Declared last so that it is destroyed first: the run ends before the application and the
    // backend it works with are released.
    std::optional<HeadlessRun> run_;
};

// A call must pass on two counts, the window it comes from and the address of the calling page.
// The handler counts what gets through, so a refusal that still reached it would be noticed.
TEST_F(FrameworkIpc, AccessCheckRunsBeforeTheHandler) {
    // Atomic because the handler is not called on the test's own thread.
    std::atomic<int> handled{0};
    std::vector<std::string> origins;
    Builder builder;
    builder.invoke_handler([&](Invoke& call) {
        ++handled;
        // The address is dereferenced for remote origins only; a local origin is logged without
        // looking at it.
        origins.push_back(call.origin().local ? "local" : url::href(*call.origin().url));
        // Answers with the command's own name, so the reply shows which command arrived.
        call.resolve(call.command());
        return true;
    });
    start(std::move(builder), {"desktop_ping"});

    struct Case {
        const char* webview;
        std::optional<std::string> url;  // none: the page's own (the splash page)
        std::string answer;
    };
    const std::string refused = R"(error "Command desktop_ping not allowed by ACL")";
    // The first two rows pass: the page's own address and plain http on the loopback address,
    // where port and query do no harm. The next two change the scheme and the host and are
    // refused. The last two repeat good addresses from a window without a grant.
    const Case cases[] = {
        {"main", std::nullopt, R"(ok "desktop_ping")"},
        {"main", "http://127.0.0.1:7824/?token=x", R"(ok "desktop_ping")"},
        {"main", "https://127.0.0.1:7824/", refused},
        {"main", "http://10.0.0.5/", refused},
        {"other", std::nullopt, refused},
        {"other", "http://127.0.0.1:7824/", refused},
    };
    for (const auto& c : cases) {
        std::optional<url::Url> url;
        if (c.url) url = address(*c.url);
        EXPECT_EQ(call(c.webview, "desktop_ping", Json::object(), url), c.answer)
            << c.webview << " " << c.url.value_or("(own page)");
    }
    // Two of the six rows were admitted, so the handler ran twice; the four refusals did not touch
    // it.
    EXPECT_EQ(handled, 2);
    EXPECT_EQ(origins, (std::vector<std::string>{"local", "http://127.0.0.1:7824/?token=x"}));
}

// The same "not found" text is expected for four causes: a name that differs in case, an unknown
// plug-in, an unknown command of a registered plug-in, and an unknown window command.
TEST_F(FrameworkIpc, NamesNobodyHandlesAreNotFound) {
    Builder builder;
    builder.plugin(std::make_shared<NotificationPlugin>());
    builder.invoke_handler([](Invoke& call) {
        // Returning false says that the call was not taken. The handler must not have answered it
        // then, since the framework goes on to reply with "not found".
        if (call.command() != "desktop_ping") return false;
        call.resolve(nullptr);
        return true;
    });
    // All the names are granted, even those that do not exist. Otherwise the access check would
    // answer first and the lookup would not be reached.
    start(std::move(builder), {"desktop_ping", "Desktop_ping", "plugin:nothing|here",
                               "plugin:notification|unknown", "plugin:window|fly"});
    EXPECT_EQ(call("main", "desktop_ping"), "ok null");
    EXPECT_EQ(call("main", "Desktop_ping"), R"(error "command Desktop_ping not found")");
    EXPECT_EQ(call("main", "plugin:nothing|here"),
              R"(error "command plugin:nothing|here not found")");
    EXPECT_EQ(call("main", "plugin:notification|unknown"),
              R"(error "command plugin:notification|unknown not found")");
    EXPECT_EQ(call("main", "plugin:window|fly"), R"(error "command plugin:window|fly not found")");
}

TEST_F(FrameworkIpc, ArgumentErrorsComeBackAsTheFrameworksText) {
    Builder builder;
    builder.invoke_handler([](Invoke& call) {
        // Two layers: the outer result says whether the argument could be read, the inner optional
        // whether it was given. That is why the value is unwrapped twice further down.
        auto probe = call.arg<std::optional<bool>>("probe");
        if (!probe) {
            call.reject(probe.error());
        } else {
            call.resolve(probe->has_value() ? Json(**probe) : Json("absent"));
        }
        return true;
    });
    start(std::move(builder), {"browser_open"});
    const std::string prefix = "error \"invalid args `probe` for command `browser_open`: ";
    // A string is not converted to a boolean; the error names the argument, the command and both
    // types.
    EXPECT_EQ(call("main", "browser_open", Json{{"probe", "yes"}}),
              prefix + "invalid type: string, expected a boolean\"");
    // An explicit null counts as absent for an optional argument, and the unknown argument `extra`
    // is ignored.
    EXPECT_EQ(call("main", "browser_open", Json{{"probe", nullptr}, {"extra", 1}}),
              R"(ok "absent")");
    // A raw byte payload is not searched for arguments: asking for one by name fails even though
    // the argument is optional.
    EXPECT_EQ(call("main", "browser_open", Bytes{0x7b, 0x7d}),
              prefix + "the call carries raw bytes, not named arguments\"");
}

TEST_F(FrameworkIpc, CallsMovedIntoTasksAreAnsweredThere) {
    Builder builder;
    builder.invoke_handler([](Invoke& call) {
        // The name and the application are taken out first, because the call is moved into the
        // task below and must not be read here afterwards.
        const std::string name = call.command();
        App app = call.app();
        // The lambda is mutable because captured values are const otherwise, and resolving changes
        // the call. The task now owns the call, so its lifetime decides when an unanswered one is
        // given up.
        app.runtime().spawn([call = std::move(call), name]() mutable {
            if (name == "desktop_quit_status") {
                // The calling page is asked for its address from the task.
                auto url = call.webview().url();
                call.resolve(url ? Json(url::href(*url)) : Json(url.error()));
            }
            // Any other call is dropped unanswered.
        });
        // True although nothing has been answered yet: it says that the handler has taken the
        // call, and the answer may follow from the task.
        return true;
    });
    start(std::move(builder), {"desktop_quit_status", "desktop_quit_decision"});
    EXPECT_EQ(call("main", "desktop_quit_status"), R"(ok "corvane-asset://localhost/index.html")");
    // The task ends without resolving, which destroys the call. The page then gets this error
    // rather than waiting without end.
    EXPECT_EQ(call("main", "desktop_quit_decision"),
              R"(error "command desktop_quit_decision ended without an answer")");
}

TEST_F(FrameworkIpc, CallingWindowIsTheCallersOwn) {
    Builder builder;
    builder.invoke_handler([](Invoke& call) {
        // The window is looked up from the call and not from an argument, and the lookup can fail,
        // so both outcomes are turned into an answer.
        auto window = call.window();
        call.resolve(window ? Json(window->label()) : Json(window.error()));
        return true;
    });
    start(std::move(builder), {"desktop_titlebar_metrics"});
    EXPECT_EQ(call("main", "desktop_titlebar_metrics"), R"(ok "main")");
    // No web view has this label. The reply names the missing web view and is not the access
    // refusal.
    EXPECT_EQ(call("nowhere", "desktop_titlebar_metrics"), R"(error "web view nowhere not found")");
}

// The builder has neither a handler nor plug-ins, so the commands used here are the framework's
// own. The effects are checked together at the end, on the state the backend recorded.
TEST_F(FrameworkIpc, WindowAndEventCommandsActOnTheCallersWindow) {
    std::vector<std::string> closes;
    start(Builder{},
          {"plugin:window|minimize", "plugin:window|toggle_maximize",
           "plugin:window|internal_toggle_maximize", "plugin:window|start_dragging",
           "plugin:window|start_resize_dragging", "plugin:window|set_theme", "plugin:window|close",
           "plugin:event|listen", "plugin:event|unlisten", "plugin:webview|print"});
    EXPECT_EQ(call("main", "plugin:window|minimize"), "ok null");
    EXPECT_EQ(call("main", "plugin:window|toggle_maximize"), "ok null");
    // Naming the caller's own label is the same as giving none.
    EXPECT_EQ(call("main", "plugin:window|internal_toggle_maximize", Json{{"label", "main"}}),
              "ok null");
    EXPECT_EQ(call("main", "plugin:window|start_dragging"), "ok null");
    EXPECT_EQ(call("main", "plugin:window|start_resize_dragging", Json{{"value", "NorthWest"}}),
              "ok null");
    // The rejected direction must not start a drag: the list checked further down holds NorthWest
    // alone.
    EXPECT_EQ(call("main", "plugin:window|start_resize_dragging", Json{{"value", "Up"}}),
              R"(error "unknown resize direction Up")");
    EXPECT_EQ(call("main", "plugin:window|set_theme", Json{{"value", "dark"}}), "ok null");
    EXPECT_EQ(call("main", "plugin:window|set_theme", Json{{"value", "sepia"}}),
              R"(error "unknown theme sepia")");
    // Whose window it is gets decided before whether it exists: no window is labelled "gone", yet
    // the answer is about ownership.
    EXPECT_EQ(call("main", "plugin:window|minimize", Json{{"label", "gone"}}),
              R"(error "a page may act only on its own window main, not on window gone")");
    EXPECT_EQ(call("main", "plugin:webview|print"), "ok null");

    // Invoked directly instead of through call(), because the listener's number inside the answer
    // is needed to unlisten, not its text.
    const auto listened =
        backend_->page_invokes("main", "plugin:event|listen",
                               Json{{"event", "corvane://titlebar-metrics"}, {"handler", 4}});
    ASSERT_TRUE(listened && listened->ok) << show(listened);
    EXPECT_TRUE(listened->value.is_number_unsigned());
    EXPECT_EQ(call("main", "plugin:event|unlisten",
                   Json{{"event", "corvane://titlebar-metrics"}, {"eventId", listened->value}}),
              "ok null");
    // The rule for event names is the one that emitting from the application follows, with the
    // same text.
    EXPECT_EQ(
        call("main", "plugin:event|listen", Json{{"event", "no spaces"}, {"handler", 1}}),
        R"(error "event name `no spaces` may hold only ASCII letters, digits and -, /, :, _")");

    // The state is fetched before the close command, after which there is no window left to ask.
    const auto main = backend_->window("main");
    EXPECT_TRUE(main->minimized);
    EXPECT_FALSE(main->maximized);  // toggled twice
    EXPECT_EQ(main->drags, 1);
    EXPECT_EQ(main->resize_drags, std::vector<ResizeDirection>{ResizeDirection::NorthWest});
    EXPECT_EQ(main->theme, Theme::Dark);
    EXPECT_EQ(backend_->webview("main")->prints, 1);

    EXPECT_EQ(call("main", "plugin:window|close"), "ok null");
    // The answer to the close command does not wait for the window to go, so the loop is drained
    // first. "other" is still open, so this does not end the application.
    backend_->run_until_idle();
    EXPECT_FALSE(backend_->window("main"));
}

// What the window commands left on a window, in one line; "gone" once closed.
std::string window_marks(const HeadlessBackend& backend, std::string_view label) {
    const auto state = backend.window(label);
    if (!state) return "gone";
    // The marks are added in a fixed order and each ends in a space, so the expected texts in the
    // table below carry a trailing space too. A window that only changed in other ways, such as
    // its visibility, counts as untouched.
    std::string marks;
    if (state->minimized) marks += "minimized ";
    if (state->maximized) marks += "maximized ";
    if (state->drags) marks += "dragged ";
    if (!state->resize_drags.empty()) marks += "resized ";
    if (state->theme) marks += "themed ";
    return marks.empty() ? "untouched" : marks;
}

// Each window command from each window's page: with no label or its own
// label it acts on the caller's window; another window's label is refused
// and leaves that window as it was. The access check admits every call
// here, so only the choice of the window is seen.
TEST_F(FrameworkIpc, WindowCommandsActOnTheCallersOwnWindowOnly) {
    // One row of the table: the command, the arguments it needs besides a label, and the trace it
    // leaves.
    struct Command {
        std::string key;
        Json args;
        std::string marks;  // on the caller's window once it acted
    };
    const std::vector<Command> commands = {
        {"plugin:window|minimize", Json::object(), "minimized "},
        {"plugin:window|toggle_maximize", Json::object(), "maximized "},
        {"plugin:window|internal_toggle_maximize", Json::object(), "maximized "},
        {"plugin:window|start_dragging", Json::object(), "dragged "},
        {"plugin:window|start_resize_dragging", Json{{"value", "East"}}, "resized "},
        {"plugin:window|set_theme", Json{{"value", "light"}}, "themed "},
        {"plugin:window|close", Json::object(), "gone"},
    };
    const std::vector<std::string> labels = {"main", "browser", "menubar"};
    // Seven commands, three callers, and for each caller three named labels plus one call without
    // a label: 7 x 3 x 4 = 84 combinations.
    for (const auto& command : commands) {
        for (const auto& caller : labels) {
            for (const auto& named : labels) {
                for (const bool give_label : {false, true}) {
                    // Without a label the named window plays no part, so that case is run once per
                    // caller, where both are equal, and expects the command to act.
                    if (!give_label && named != caller) continue;
                    SCOPED_TRACE(command.key + " from " + caller +
                                 (give_label ? " naming " + named : " without a label"));
                    // Each combination gets a backend and an application of its own, so a mark
                    // left by one, or a closed window, cannot be taken for the effect of the next.
                    // The old run is dropped before its application, as in the fixture's own
                    // order.
                    backend_ = std::make_shared<HeadlessBackend>();
                    run_.reset();
                    app_.reset();
                    std::vector<WindowConfig> windows;
                    for (const auto& label : labels) windows.push_back(window_config(label));
                    // Every command is granted to every window. The fixture's start() is not used
                    // because it grants to "main" only.
                    std::vector<std::string> keys;
                    for (const auto& each : commands) keys.push_back(each.key);
                    auto built = Builder{}.build(
                        context_with(std::move(windows), grant(keys, labels)), backend_);
                    ASSERT_TRUE(built) << built.error();
                    app_.emplace(*built);
                    run_.emplace(*app_, backend_);

                    Json args = command.args;
                    // Added to a copy, so the table's arguments stay free of labels for the
                    // following rounds.
                    if (give_label) args["label"] = named;
                    const std::string answer = call(caller, command.key, args);
                    // Closing takes effect after the answer, so the marks are read once the loop
                    // is idle.
                    backend_->run_until_idle();
                    if (named == caller) {
                        EXPECT_EQ(answer, "ok null");
                    } else {
                        EXPECT_EQ(answer, "error \"a page may act only on its own window " +
                                              caller + ", not on window " + named + "\"");
                    }
                    for (const auto& label : labels) {
                        // All three windows are checked each time. If "browser" names "menubar",
                        // the command is refused and all three stay untouched, the caller
                        // included; if it names itself, it alone bears the mark.
                        EXPECT_EQ(window_marks(*backend_, label),
                                  label == caller && named == caller ? command.marks
                                                                     : "untouched")
                            << label;
                    }
                }
            }
        }
    }
}

TEST_F(FrameworkIpc, PluginCommands) {
    Builder builder;
    // The first entry is the program's name; the link is the argument after it.
    builder.command_line({"corvane-desktop", "corvane://open?session=a"})
        .plugin(std::make_shared<DeepLinkPlugin>())
        .plugin(std::make_shared<NotificationPlugin>());
    auto context = context_with(
        {window_config("main")},
        grant({"plugin:deep-link|get_current", "plugin:notification|is_permission_granted",
               "plugin:notification|request_permission", "plugin:notification|get_active",
               "plugin:notification|notify"},
              {"main"}));
    // The plug-in's settings belong to the context, so they have to be in place before the build,
    // which starts the plug-in.
    context.config.plugins["deep-link"] = Json{{"desktop", {{"schemes", {"corvane"}}}}};
    auto built = builder.build(std::move(context), backend_);
    ASSERT_TRUE(built) << built.error();
    // A local run instead of the fixture's: call() goes through the backend alone, so it works
    // without the fixture's application.
    HeadlessRun run(*built, backend_);

    // The current link comes back as a list, even when there is just one.
    EXPECT_EQ(call("main", "plugin:deep-link|get_current"), R"(ok ["corvane://open?session=a"])");
    EXPECT_EQ(call("main", "plugin:notification|is_permission_granted"), "ok true");
    EXPECT_EQ(call("main", "plugin:notification|request_permission"), R"(ok "granted")");
    EXPECT_EQ(call("main", "plugin:notification|get_active"), "ok []");
    // A title by itself is enough; the other fields may be left out.
    EXPECT_EQ(call("main", "plugin:notification|notify", Json{{"title", "x"}}), "ok null");
}

// No event loop runs here: the plug-in reads the command line when it is started by the build, and
// later command lines are passed to it by hand.
TEST_F(FrameworkIpc, DeepLinksFromTheCommandLineAreCurrentAndAnnounced) {
    auto plugin = std::make_shared<DeepLinkPlugin>();
    Builder builder;
    builder.command_line({"corvane-desktop", "corvane://open?session=a"}).plugin(plugin);
    auto context = context_with({window_config("main")});
    context.config.plugins["deep-link"] = Json{{"desktop", {{"schemes", {"corvane"}}}}};
    auto built = builder.build(std::move(context), backend_);
    ASSERT_TRUE(built);
    EXPECT_EQ(plugin->get_current().value(), std::vector<std::string>{"corvane://open?session=a"});

    std::vector<std::string> heard;
    // The list is compared below without waiting, so the listener is called within
    // handle_command_line, on this thread.
    ASSERT_TRUE(plugin->listen([&](const Event& event) { heard.push_back(event.payload); }));
    EXPECT_FALSE(plugin->handle_command_line({"corvane-desktop"}));
    // A link followed by another argument is not taken as a link. Like the line before it, this
    // returns false, announces nothing and leaves the current link alone.
    EXPECT_FALSE(plugin->handle_command_line({"corvane-desktop", "corvane://open?b", "x"}));
    EXPECT_TRUE(plugin->handle_command_line({"corvane-desktop", "corvane://open?place=%2F%3F"}));
    // Only the accepted link was announced, as a JSON list in text form. The escapes %2F and %3F
    // are passed on as they came, not decoded.
    EXPECT_EQ(heard, std::vector<std::string>{R"(["corvane://open?place=%2F%3F"])"});
    // An accepted link replaces the one from the start; the two are not collected.
    EXPECT_EQ(plugin->get_current().value(),
              std::vector<std::string>{"corvane://open?place=%2F%3F"});

    // Without a link at start there is no current link.
    auto quiet = std::make_shared<DeepLinkPlugin>();
    Builder other;
    other.command_line({"corvane-desktop"}).plugin(quiet);
    ASSERT_TRUE(other.build(context_with({}), std::make_shared<HeadlessBackend>()));
    // The question itself succeeds and holds an empty optional, so having no link is not an error.
    EXPECT_EQ(quiet->get_current().value(), std::nullopt);
}

}  // namespace
}  // namespace corvane::fw
