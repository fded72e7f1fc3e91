// The framework's application on the headless backend: building, setup, run
// events, the main thread, page loads, hooks and events.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "framework/app.h"
#include "framework/builder.h"
#include "support/framework_helpers.h"
#include "support/headless_backend.h"

namespace corvane::fw {
namespace {

using test::address;
using test::context_with;
using test::HeadlessBackend;
using test::HeadlessRun;
using test::window_config;

// A log that the main thread writes and the test reads.
class Log {
public:
    // Locks for the whole push, since a test may be copying the vector on another thread at that
    // moment. The line is taken by value so that it can be moved in rather than copied.
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    // Hands out a copy made under the lock. A reference would outlive the lock and let a
    // comparison run while the main thread is still appending.
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    // Mutable so that the const reader can lock it as well.
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Turns a run event into the short text the tests compare. The alternatives are tried one after
// the other, and what is left is taken as a window event; std::get throws if the variant holds
// something else by then. An exit request with code 3 becomes "exit requested 3", one without a
// code "exit requested without code".
std::string describe(const RunEvent& event) {
    if (std::holds_alternative<ReadyEvent>(event)) return "ready";
    if (std::holds_alternative<ExitEvent>(event)) return "exit";
    if (const auto* request = std::get_if<ExitRequestedEvent>(&event)) {
        return "exit requested " +
               (request->code ? std::to_string(*request->code) : "without code");
    }
    const auto& window = std::get<WindowEvent>(event);
    if (std::holds_alternative<CloseRequested>(window.kind))
        return "close requested " + window.label;
    if (std::holds_alternative<Destroyed>(window.kind)) return "destroyed " + window.label;
    // The fall-through: a window kind that is neither a close request nor a destruction is logged
    // as focus, whatever it carries.
    return "focus " + window.label;
}

// A plug-in that leaves a trace when it is started and then returns a result chosen by the test,
// so both the start order and a failing start can be checked. It handles no commands.
class RecordingPlugin : public Plugin {
public:
    RecordingPlugin(std::string name, Log& log, Status result = {})
        : name_(std::move(name)), log_(log), result_(std::move(result)) {}
    std::string_view name() const override { return name_; }
    // Logs before returning, so a start that fails leaves its line too; the failing-build test
    // relies on that to show who was reached.
    Status start(App&) override {
        log_.add("start " + name_);
        return result_;
    }
    bool handle(Invoke&, std::string_view) override { return false; }

private:
    std::string name_;
    // Borrowed, not owned: the log has to outlive the application that holds the plug-in. The
    // fixture's log does, because applications are locals of the test body.
    Log& log_;
    Status result_;
};

// This struct and the next have the same layout on purpose of the lookup: a record can be told
// apart by its type alone, not by its content.
struct A {
    int value = 0;
};
struct B {
    int value = 0;
};

// Googletest creates a new fixture object for each test, so the backend and the log start empty
// every time.
class FrameworkApp : public testing::Test {
protected:
    // Builds an application that is expected to succeed. The check is EXPECT because ASSERT needs
    // a function returning void. With no window list the application gets one window, "main";
    // tests whose setup makes its own windows pass an empty list, so that the labels do not
    // collide.
    App build(Builder builder, std::vector<WindowConfig> windows = {window_config("main")}) {
        auto built = builder.build(context_with(std::move(windows)), backend_);
        EXPECT_TRUE(built) << (built ? "" : built.error());
        return *built;
    }
    // Records every run event; `prevent` decides which requests to hold back.
    RunCallback recorder(std::function<bool(const RunEvent&)> prevent = {}) {
        // Captures the fixture itself, so the callback must not outlive the test. The event
        // arrives as a mutable reference because holding a request back changes the event in
        // place.
        return [this, prevent](App&, RunEvent& event) {
            // Logged before the predicate is asked, so requests that are held back appear in the
            // log as well.
            log_.add(describe(event));
            // The empty predicate is tested first, since calling an empty std::function throws.
            // Without a predicate everything is recorded and nothing is held back.
            if (!prevent || !prevent(event)) return;
            // Just two kinds can be held back, exit requests and close requests. A predicate that
            // returns true for another event, such as ready, changes nothing.
            if (auto* request = std::get_if<ExitRequestedEvent>(&event)) request->prevent();
            if (auto* window = std::get_if<WindowEvent>(&event)) {
                if (auto* close = std::get_if<CloseRequested>(&window->kind)) close->prevent();
            }
        };
    }

    std::shared_ptr<HeadlessBackend> backend_ = std::make_shared<HeadlessBackend>();
    Log log_;
};

// Notes the thread on which the application let go of its records.
struct EndProbe {
    // Must outlive the probe. A promise accepts one value and a second set_value would throw out
    // of the destructor, so no copy of a probe may be made: the test builds it in place with
    // make_shared instead of copying a temporary.
    std::promise<std::thread::id>* ended;
    ~EndProbe() { ended->set_value(std::this_thread::get_id()); }
};

// A task that still holds the application when the loop ends is waited for,
// so the loop's own thread lets go of the application last.
TEST_F(FrameworkApp, RunEndsTheRunningTasksBeforeItLetsGoOfTheApplication) {
    std::promise<std::thread::id> ended;
    auto where = ended.get_future();
    // Written on the loop's thread and read here after the run has been joined, which orders the
    // two accesses.
    std::thread::id loop_thread;
    {
        // Held in an optional so that the test can drop its own handle while the loop is still
        // running; a plain local would keep the application alive until the end of the block.
        std::optional<App> app = build(Builder());
        app->manage(std::make_shared<EndProbe>(&ended));
        HeadlessRun run(*app, backend_);
        ASSERT_TRUE(backend_->on_main([&] { loop_thread = std::this_thread::get_id(); }));

        // Two promises form the handshake: `running` tells the test that the task has begun,
        // `release` tells the task that it may finish.
        std::promise<void> release;
        std::promise<void> running;
        // The captured copy of the application is the reference under test. The task blocks with
        // it until released, so it is still held when the loop ends.
        app->runtime().spawn_blocking([held = *app, &running,
                                       released = release.get_future().share()] {
            running.set_value();
            released.wait();
        });
        // Without this wait the exit could be asked for before the task has started, and the test
        // would no longer cover a running task.
        running.get_future().wait();
        // A separate thread has to do the releasing, because this one is about to block in join().
        // It waits until the backend reports the end of the loop, so the task cannot finish early.
        std::thread releaser([&] {
            backend_->wait_until([&] { return backend_->ended(); });
            release.set_value();
        });
        app->exit(0);
        // The test gives up its handle before joining. Were it kept, the record could be destroyed
        // on this thread and the final comparison would fail.
        app.reset();
        EXPECT_EQ(run.join(), 0);
        releaser.join();
    }
    // get() blocks until the probe has been destroyed, and the id it returns shows where: on the
    // loop's thread, not on the task's or the test's.
    EXPECT_EQ(where.get(), loop_thread);
}

// The log is compared at two points, after the build and after the run has started, to show which
// step causes which line.
TEST_F(FrameworkApp, PluginsStartAtBuildInOrderAndSetupRunsOnceOnTheMainThread) {
    Builder builder;
    builder.plugin(std::make_shared<RecordingPlugin>("first", log_))
        .plugin(std::make_shared<RecordingPlugin>("second", log_))
        .setup([this](App& app) {
            log_.add(app.is_main_thread() ? "setup on main" : "setup elsewhere");
            return Status{};
        });
    App app = build(std::move(builder));
    // No run exists yet, so these two lines come from build() alone and the setup has not been
    // called.
    EXPECT_EQ(log_.lines(), (std::vector<std::string>{"start first", "start second"}));

    // The log is read right after construction with no further wait, so this test counts on the
    // constructor returning once the ready event has been delivered.
    HeadlessRun run(app, backend_, recorder());
    EXPECT_EQ(log_.lines(),
              (std::vector<std::string>{"start first", "start second", "setup on main", "ready"}));
    // Configured windows open after setup, with their first page loaded.
    ASSERT_TRUE(backend_->webview("main"));
    EXPECT_EQ(url::href(*backend_->webview("main")->url), "corvane-asset://localhost/index.html");
}

// A failed start ends the build at once: the error joins the plug-in's name with its own reason,
// and the plug-in registered after it is not started.
TEST_F(FrameworkApp, PluginThatFailsToStartStopsTheBuild) {
    Builder builder;
    builder.plugin(std::make_shared<RecordingPlugin>("first", log_, fail("no socket")))
        .plugin(std::make_shared<RecordingPlugin>("second", log_));
    // Calls the builder directly because the fixture's helper expects success.
    auto built = builder.build(context_with({}), backend_);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), "plug-in first failed to start: no socket");
    EXPECT_EQ(log_.lines(), std::vector<std::string>{"start first"});
}

// The first record of a type wins. Later ones are refused with false and leave it in place,
// whether they come before or after the build: of the values 1, 2 and 5 for the first type, 1
// stays, and of 3 and 4 for the second, 3 stays.
TEST_F(FrameworkApp, OneRecordPerTypeBeforeAndAfterTheBuild) {
    Builder builder;
    auto first = std::make_shared<A>(A{1});
    EXPECT_TRUE(builder.manage(first));
    EXPECT_FALSE(builder.manage(std::make_shared<A>(A{2})));
    App app = build(std::move(builder));

    // Compares the pointers, so the application must hold the very object that was handed in, not
    // an equal copy.
    EXPECT_EQ(app.state<A>(), first);
    // Asking for a type without a record gives null rather than an error.
    EXPECT_EQ(app.state<B>(), nullptr);
    EXPECT_TRUE(app.manage(std::make_shared<B>(B{3})));
    EXPECT_FALSE(app.manage(std::make_shared<B>(B{4})));
    EXPECT_FALSE(app.manage(std::make_shared<A>(A{5})));
    EXPECT_EQ(app.state<B>()->value, 3);
    EXPECT_EQ(app.state<A>()->value, 1);
}

TEST_F(FrameworkApp, FailedSetupStopsWithItsTextAndCodeOne) {
    Builder builder;
    builder.setup([](App&) -> Status { return fail("the main window configuration is missing"); });
    App app = build(std::move(builder));
    // Capturing starts before the run, since the setup runs as part of it, and is read after
    // join(), when the message has been written in full.
    testing::internal::CaptureStderr();
    HeadlessRun run(app, backend_, recorder());
    EXPECT_EQ(run.join(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[corvane-desktop] the application setup failed: "
              "the main window configuration is missing\n");
    EXPECT_TRUE(log_.lines().empty());  // neither ready nor the configured window
    EXPECT_TRUE(backend_->window_labels().empty());
}

// Covers both ways to hold a close request back: the run callback does it for "main", a listener
// on the window itself for "guarded". "other" has neither, so it alone is destroyed.
TEST_F(FrameworkApp, CloseRequestsCanBePreventedByTheCallbackOrTheWindow) {
    App app =
        build(Builder{}, {window_config("main"), window_config("other"), window_config("guarded")});
    HeadlessRun run(app, backend_, recorder([](const RunEvent& event) {
                        const auto* window = std::get_if<WindowEvent>(&event);
                        return window && window->label == "main";
                    }));
    // The lookup gives an optional, so it is checked before the next line dereferences it.
    ASSERT_TRUE(app.window("guarded"));
    app.window("guarded")->on_event([](WindowEvent& event) {
        if (auto* close = std::get_if<CloseRequested>(&event.kind)) close->prevent();
    });

    backend_->person_closes("main");
    EXPECT_TRUE(app.window("main")->close());  // the same request from the program
    backend_->person_closes("guarded");
    backend_->person_closes("other");
    // Lets the queued requests and the destruction finish before the windows and the log are
    // inspected.
    backend_->run_until_idle();

    // The labels come back sorted; the windows were opened in the order main, other, guarded.
    EXPECT_EQ(backend_->window_labels(), (std::vector<std::string>{"guarded", "main"}));
    EXPECT_FALSE(app.window("other"));
    EXPECT_FALSE(app.webview("other"));
    // The request for "guarded" is in the log although its own listener prevented it: a window
    // listener does not hide the event from the run callback.
    EXPECT_EQ(log_.lines(),
              (std::vector<std::string>{"ready", "close requested main", "close requested main",
                                        "close requested guarded", "close requested other",
                                        "destroyed other"}));
}

// With nothing held back, closing the only window runs through to the end: the request, the
// destruction, an exit request without a code, then exit. The missing code becomes the result 0.
TEST_F(FrameworkApp, LastWindowGoneAsksToExitWithoutACode) {
    App app = build(Builder{});
    HeadlessRun run(app, backend_, recorder());
    backend_->person_closes("main");
    EXPECT_EQ(run.join(), 0);
    EXPECT_EQ(log_.lines(),
              (std::vector<std::string>{"ready", "close requested main", "destroyed main",
                                        "exit requested without code", "exit"}));
}

TEST_F(FrameworkApp, ExitRequestsWithAndWithoutCode) {
    App app = build(Builder{}, {window_config("main"), window_config("other")});
    // Requests without a code are held back; those with a code go ahead.
    HeadlessRun run(app, backend_, recorder([](const RunEvent& event) {
                        const auto* request = std::get_if<ExitRequestedEvent>(&event);
                        return request && !request->code;
                    }));
    backend_->person_closes("main");
    backend_->person_closes("other");
    backend_->run_until_idle();
    // Closing the last window has raised an exit request without a code, which was held back, so
    // the loop goes on with no window at all.
    EXPECT_FALSE(backend_->ended());

    // Exit is asked for from a thread that is not the loop's. The code 3 is carried by the request
    // and comes back from join().
    std::thread([&app] { app.exit(3); }).join();
    EXPECT_EQ(run.join(), 3);
    const auto lines = log_.lines();
    // Guards the index arithmetic below, which would wrap around for a shorter log. Only the tail
    // is compared, as the window lines before it have a test of their own.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "exit requested without code");
    EXPECT_EQ(lines[lines.size() - 2], "exit requested 3");
    EXPECT_EQ(lines.back(), "exit");

    // After the loop: nothing more reaches the callback.
    app.exit(4);
    EXPECT_EQ(log_.lines(), lines);
}

TEST_F(FrameworkApp, ClosuresFromOtherThreadsRunOnTheMainThreadUntilTheLoopEnds) {
    App app = build(Builder{});
    std::thread::id main_thread;
    HeadlessRun run(app, backend_);
    backend_->on_main([&] { main_thread = std::this_thread::get_id(); });

    std::thread::id ran_on;
    std::thread([&] {
        EXPECT_FALSE(app.is_main_thread());
        // True means that the closure was accepted, not that it has run. It writes through a
        // reference, so the test drains the loop before reading the result.
        EXPECT_TRUE(app.run_on_main_thread([&] { ran_on = std::this_thread::get_id(); }));
    }).join();
    backend_->run_until_idle();
    EXPECT_EQ(ran_on, main_thread);

    app.exit(0);
    run.join();
    // Watches the closure's lifetime: the shared pointer is moved into it and the weak one stays
    // here, so `alive` expires exactly when the closure is destroyed.
    auto witness = std::make_shared<int>(0);
    std::weak_ptr<int> alive = witness;
    bool ran = false;
    EXPECT_FALSE(app.run_on_main_thread([witness = std::move(witness), &ran] { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(alive.expired());  // dropped, not kept
    // The window can still be looked up after the loop has ended; it is the operation on it that
    // fails, with this text.
    EXPECT_EQ(app.window("main")->show().error(), "the event loop is no longer running");
}

TEST_F(FrameworkApp, WindowOperationsAndQuestionsFromAnotherThread) {
    App app = build(Builder{});
    HeadlessRun run(app, backend_);
    std::thread([&] {
        // The handle is obtained and used on a thread other than the loop's, which is what the
        // operations below have to cope with.
        const Window main = *app.window("main");
        EXPECT_TRUE(main.minimize());
        EXPECT_EQ(main.is_minimized(), true);  // asked after the queued minimise ran
        EXPECT_TRUE(main.hide());
        EXPECT_EQ(main.is_visible(), false);
        EXPECT_TRUE(main.show());
        EXPECT_TRUE(main.unminimize());
        EXPECT_TRUE(main.focus());
        EXPECT_TRUE(main.set_theme(Theme::Dark));
        EXPECT_TRUE(main.set_background_color(Rgba{23, 23, 23, 255}));
        EXPECT_EQ(main.is_focused(), true);
        EXPECT_EQ(url::href(app.webview("main")->url().value()),
                  "corvane-asset://localhost/index.html");
        EXPECT_TRUE(app.webview("main")->eval("window.x = 1"));
        // An unknown label gives an empty optional, not an error.
        EXPECT_EQ(app.window("gone"), std::nullopt);
    }).join();
    // Operations may still be queued when the thread is joined, so the loop is drained before the
    // state is read. Of the opposite pairs the later call counts: hidden then shown leaves the
    // window visible, minimised then restored leaves it not minimised.
    backend_->run_until_idle();
    const auto state = backend_->window("main");
    EXPECT_TRUE(state->visible);
    EXPECT_FALSE(state->minimized);
    EXPECT_EQ(state->theme, Theme::Dark);
    EXPECT_EQ(state->background, (Rgba{23, 23, 23, 255}));
    EXPECT_EQ(backend_->webview("main")->scripts, std::vector<std::string>{"window.x = 1"});

    // Makes the backend fail the question for the address, to show that its text reaches the
    // caller unchanged.
    backend_->fail_url("main", "the page is gone");
    EXPECT_EQ(app.webview("main")->url().error(), "the page is gone");
}

TEST_F(FrameworkApp, PageLoadHookAndNavigationHook) {
    Builder builder;
    builder.on_page_load([this](WebView& webview, const PageLoadPayload& payload) {
        log_.add(webview.label() +
                 (payload.event == PageLoadEvent::Started ? " started " : " finished ") +
                 url::href(payload.url));
    });
    // The window is made by hand here because the navigation hook is set on the window's builder,
    // between from_config and build. Each failure is passed on as the setup's own result.
    builder.setup([](App& app) -> Status {
        auto made = WindowBuilder::from_config(app, window_config("main"));
        if (!made) return fail(made.error());
        // False refuses the navigation. Just the one host is refused; the first page and the
        // loopback address pass.
        made->on_navigation([](const url::Url& target) { return target.host != "10.0.0.5"; });
        auto built = made->build();
        if (!built) return fail(built.error());
        return {};
    });
    App app = build(std::move(builder), {});
    HeadlessRun run(app, backend_);

    EXPECT_FALSE(backend_->page_navigates("main", address("http://10.0.0.5/")));
    EXPECT_TRUE(backend_->page_navigates("main", address("http://127.0.0.1:7824/")));
    // True although the hook refuses this address: the call reports that the request was taken.
    // The refusal shows only afterwards, in the unchanged address and the missing log lines.
    EXPECT_TRUE(app.webview("main")->navigate(address("http://10.0.0.5/x")));  // asks the hook too
    backend_->run_until_idle();
    EXPECT_EQ(url::href(*backend_->webview("main")->url), "http://127.0.0.1:7824/");
    // Two pages loaded, two lines each. A refused navigation reaches neither "started" nor
    // "finished".
    EXPECT_EQ(log_.lines(), (std::vector<std::string>{
                                "main started corvane-asset://localhost/index.html",
                                "main finished corvane-asset://localhost/index.html",
                                "main started http://127.0.0.1:7824/",
                                "main finished http://127.0.0.1:7824/",
                            }));
}

TEST_F(FrameworkApp, NewWindowAndDownloadHooks) {
    Builder builder;
    builder.setup([](App& app) -> Status {
        auto made = WindowBuilder::from_config(app, window_config("main"));
        made->on_new_window(
            [](const url::Url&, const NewWindowFeatures&) { return NewWindowAnswer::Deny; });
        // The hook sees other download events besides the request, and lets those through. For a
        // request it rewrites the destination in the event itself and then decides by scheme, so a
        // blob address is accepted and an https one refused.
        made->on_download([](WebView&, DownloadEvent& event) {
            auto* requested = std::get_if<DownloadRequested>(&event);
            if (!requested) return true;
            requested->destination = "/tmp/kept";
            return requested->url.scheme == "blob";
        });
        if (!made->build()) return fail("main");
        if (!WindowBuilder::from_config(app, window_config("plain"))->build()) return fail("plain");
        return {};
    });
    App app = build(std::move(builder), {});
    HeadlessRun run(app, backend_);

    EXPECT_EQ(backend_->page_opens_window("main", address("https://example.com/")),
              NewWindowAnswer::Deny);
    EXPECT_EQ(backend_->window_labels(), (std::vector<std::string>{"main", "plain"}));
    // Without a hook the page gets a window of its own.
    EXPECT_EQ(backend_->page_opens_window("plain", address("https://example.com/")),
              NewWindowAnswer::Allow);
    // "main", "plain" and the one the page just opened; the denied request before it added none.
    EXPECT_EQ(backend_->window_labels().size(), 3u);

    // A named variable rather than a temporary, because the hook changes the destination inside
    // it: "/tmp/a" goes in and "/tmp/kept" is read back.
    DownloadEvent blob = DownloadRequested{address("blob:http://127.0.0.1/x"), "/tmp/a"};
    EXPECT_TRUE(backend_->page_downloads("main", blob));
    EXPECT_EQ(std::get<DownloadRequested>(blob).destination, "/tmp/kept");
    DownloadEvent other = DownloadRequested{address("https://example.com/f"), "/tmp/b"};
    EXPECT_FALSE(backend_->page_downloads("main", other));
    // The very request that the hook on "main" refused is accepted for "plain", which has no
    // download hook.
    EXPECT_TRUE(backend_->page_downloads("plain", other));
}

TEST_F(FrameworkApp, SecondWindowOfALabelIsRefused) {
    App app = build(Builder{});
    HeadlessRun run(app, backend_);
    // A label is checked as early as from_config: one already in use is refused here, and so is
    // one containing a space, before build() is reached.
    EXPECT_EQ(WindowBuilder::from_config(app, window_config("main")).error(),
              "a window labelled main already exists");
    EXPECT_FALSE(WindowBuilder::from_config(app, window_config("bad label")));
    // The address, unlike the label, is not checked until build(), so from_config succeeds and the
    // error comes one step later.
    auto bad_address = WindowBuilder::from_config(app, window_config("x", "http://["));
    ASSERT_TRUE(bad_address);
    EXPECT_EQ(bad_address->build().error(), "invalid window URL `http://[`");
}

// Shows who hears what. Emitting from the application reaches all pages and native listeners,
// emit_to reaches the named page and native listeners, and emitting on a web view reaches that
// page only.
TEST_F(FrameworkApp, EventsReachPagesAndNativeListeners) {
    App app = build(Builder{}, {window_config("main"), window_config("other")});
    HeadlessRun run(app, backend_);
    std::vector<std::string> heard;  // written on the emitting thread (this one)
    const ListenerId id = app.listen("corvane://status", [&](const Event& event) {
        heard.push_back(event.name + " " + event.payload);
    });
    // Stays silent throughout, which shows that a listener hears its own event name and no other.
    app.listen("unrelated", [&](const Event&) { heard.push_back("unrelated"); });

    EXPECT_TRUE(app.emit("corvane://status", Json{{"a", 1}}));
    EXPECT_TRUE(app.emit_to("other", "corvane://status", 2));
    EXPECT_TRUE(app.webview("main")->emit("corvane://status", 3));
    // From here on the payload 4 reaches the pages but no longer the native listener.
    app.unlisten(id);
    EXPECT_TRUE(app.emit("corvane://status", 4));
    // A name with a space is refused before delivery, so the payload 5 turns up in none of the
    // lists below.
    EXPECT_EQ(app.emit("bad name", 5).error(),
              "event name `bad name` may hold only ASCII letters, digits and -, /, :, _");
    backend_->run_until_idle();

    // Native listeners get the payload as JSON text, hence the string "2" for the number 2, while
    // the backend's pages keep it as a JSON value.
    EXPECT_EQ(heard,
              (std::vector<std::string>{R"(corvane://status {"a":1})", "corvane://status 2"}));
    using test::EmittedEvent;
    EXPECT_EQ(backend_->webview("main")->events,
              (std::vector<EmittedEvent>{{"corvane://status", Json{{"a", 1}}},
                                         {"corvane://status", 3},
                                         {"corvane://status", 4}}));
    EXPECT_EQ(backend_->webview("other")->events,
              (std::vector<EmittedEvent>{{"corvane://status", Json{{"a", 1}}},
                                         {"corvane://status", 2},
                                         {"corvane://status", 4}}));
}

// The variables are passed in, so the result does not depend on the machine running the test.
// XDG_CONFIG_HOME wins when both are set, HOME gets ".config" added, and with neither there is no
// folder but an error.
TEST_F(FrameworkApp, ConfigFolderFollowsXdgThenHome) {
    using platform::Environment;
    using Vars = std::vector<platform::EnvVar>;
    const Environment both(Vars{{"XDG_CONFIG_HOME", "/x/conf"}, {"HOME", "/home/a"}});
    EXPECT_EQ(app_config_dir("app.corvane.desktop", both).value(), "/x/conf/app.corvane.desktop");
    const Environment home(Vars{{"HOME", "/home/a"}});
    EXPECT_EQ(app_config_dir("app.corvane.desktop", home).value(),
              "/home/a/.config/app.corvane.desktop");
    EXPECT_FALSE(app_config_dir("app.corvane.desktop", Environment()));
}

}  // namespace
}  // namespace corvane::fw
