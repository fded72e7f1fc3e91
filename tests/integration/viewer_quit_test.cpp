// Quitting on the headless backend with the stand-in viewer: what a close
// request of window `main` leads to for each answer of the viewer, the
// requests that only bring the window forward, the page's decisions, and
// what the next ending signal does after a review that ran or could not.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>

#include "app/state.h"
#include "integration/viewer_harness.h"
#include "support/run_process.h"
#include "shell/commands.h"
#include "viewer/quit.h"
#include "viewer/quit_api.h"

namespace corvane::viewer {
namespace {

using test::process_alive;

using test::ViewerHarness;

// The quit API requests the stand-in saw: "METHOD path" and the body, if any.
std::vector<std::string> quit_requests(const ViewerHarness& h) {
    std::vector<std::string> seen;
    for (const auto& request : h.record_events("request")) {
        const std::string path = request.at("path");
        if (!path.starts_with("/api/desktop-quit/")) continue;
        std::string line = request.at("method").get<std::string>() + " " + path;
        const std::string body = request.value("body", "");
        if (!body.empty()) line += " " + body;
        seen.push_back(std::move(line));
    }
    return seen;
}

constexpr const char* kStatus = "GET /api/desktop-quit/status";
constexpr const char* kPrepareNothing = R"(POST /api/desktop-quit/prepare {"work_ids":[]})";

int reviews(const ViewerHarness& h) {
    const auto page = h.backend->webview("main");
    if (!page) return 0;
    return static_cast<int>(std::ranges::count(page->scripts, quit_review_script()));
}

app::QuitState& quit_state(const ViewerHarness& h) { return *h.app->state<app::QuitState>(); }

// Starts the app and waits until window `main` shows the viewer.
void start_and_open(ViewerHarness& h) {
    h.start();
    ASSERT_TRUE(h.wait_until([&] {
        const auto address = h.viewer_address();
        return address && h.main_url() == address;
    }));
}

void minimize_main(ViewerHarness& h) {
    ASSERT_TRUE(h.backend->on_main([&] { (void)h.app->window("main")->minimize(); }));
}

bool main_raised(const ViewerHarness& h) {
    const auto window = h.backend->window("main");
    return window && !window->minimized && window->visible && window->focused;
}

TEST(ViewerQuit, EachAnswerOfTheViewerLeadsToQuitOrToTheReview) {
    const std::string status_answer = R"("GET /api/desktop-quit/status")";
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, std::string>> env;
        bool quits;
        std::vector<std::string> requests;
        bool quick_stop = false;
        std::optional<std::chrono::milliseconds> limit = std::nullopt;
    };
    const Case cases[] = {
        {"idle", {}, true, {kStatus, kPrepareNothing}},
        {"keeps work",
         {{"FAKE_VIEWER_KEEPS_WORK", "2"}, {"FAKE_VIEWER_KEEP_WORK_MS", "600000"}},
         true,
         {kStatus, kPrepareNothing},
         true},
        {"work listed", {{"FAKE_VIEWER_WORK", R"(["job-1"])"}}, false, {kStatus}},
        {"requests pending", {{"FAKE_VIEWER_PENDING_REQUESTS", "2"}}, false, {kStatus}},
        {"pending written 0.0", {{"FAKE_VIEWER_PENDING_REQUESTS", "0.0"}}, false, {kStatus}},
        {"work missing",
         {{"FAKE_VIEWER_RESPONSES",
           "{" + status_answer + R"(:{"status":200,"body":{"pending_requests":0}}})"}},
         false,
         {kStatus}},
        {"not ready", {{"FAKE_VIEWER_PREPARE_READY", "false"}}, false, {kStatus, kPrepareNothing}},
        {"status refused",
         {{"FAKE_VIEWER_RESPONSES",
           "{" + status_answer + R"(:{"status":503,"body":{"error":"busy"}}})"}},
         false,
         {kStatus}},
        {"status silent",
         {{"FAKE_VIEWER_RESPONSES", "{" + status_answer + R"(:{"hang":true}})"}},
         false,
         {kStatus},
         false,
         std::chrono::milliseconds(300)},
        {"prepare unreadable",
         {{"FAKE_VIEWER_RESPONSES",
           R"({"POST /api/desktop-quit/prepare":{"status":200,"body":"ok","content_type":"text/plain"}})"}},
         false,
         {kStatus, kPrepareNothing}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ViewerHarness h;
        for (const auto& [name, value] : c.env) h.set_env(name, value);
        start_and_open(h);
        if (c.limit) h.app->manage(std::make_shared<QuitCallLimit>(*c.limit));
        const pid_t child = h.child_pid().value();
        minimize_main(h);

        h.backend->person_closes("main");
        EXPECT_TRUE(quit_state(h).check_pending);
        if (c.quits) {
            ASSERT_TRUE(h.wait_until([&] { return h.backend->ended(); }));
            EXPECT_EQ(h.run->join(), 0);
            EXPECT_EQ(reviews(h), 0);
            EXPECT_TRUE(quit_state(h).quitting);
            EXPECT_EQ(quit_state(h).quick_stop, c.quick_stop);
            EXPECT_FALSE(h.child_pid());
            // The runtime either ended on its own or was left running with its work.
            EXPECT_EQ(process_alive(child), c.quick_stop);
            if (c.quick_stop) ::kill(child, SIGKILL);
        } else {
            ASSERT_TRUE(h.wait_until([&] { return reviews(h) == 1; }));
            EXPECT_TRUE(quit_state(h).check_pending);
            EXPECT_FALSE(quit_state(h).quitting);
            EXPECT_TRUE(main_raised(h));
            EXPECT_EQ(h.child_pid(), child);
        }
        EXPECT_EQ(quit_requests(h), c.requests);
    }
}

// Tells when the application let go of its records.
struct EndProbe {
    std::shared_ptr<std::atomic<bool>> ended;
    ~EndProbe() { *ended = true; }
};

// A runtime that keeps its work runs on after the program; the threads that
// read its output must not keep the application alive with it, nor end it
// later on a thread of their own.
TEST(ViewerQuit, ARuntimeLeftRunningDoesNotHoldTheApplication) {
    ViewerHarness h;
    h.set_env("FAKE_VIEWER_KEEPS_WORK", "2");
    h.set_env("FAKE_VIEWER_KEEP_WORK_MS", "600000");
    start_and_open(h);
    const pid_t child = h.child_pid().value();
    const auto ended = std::make_shared<std::atomic<bool>>(false);
    h.app->manage(std::make_shared<EndProbe>(ended));

    h.backend->person_closes("main");
    ASSERT_TRUE(h.wait_until([&] { return h.backend->ended(); }));
    EXPECT_EQ(h.run->join(), 0);
    ASSERT_TRUE(process_alive(child));
    h.run.reset();
    h.app.reset();
    EXPECT_TRUE(*ended);
    ::kill(child, SIGKILL);
}

TEST(ViewerQuit, TheChildQueryNeverWaitsAndABrokenLockLeavesTheChildAlone) {
    ViewerHarness h;
    h.start();
    ASSERT_TRUE(h.wait_until([&] { return h.child_pid().has_value(); }));
    const auto server = h.app->state<app::ServerProcess>();
    EXPECT_TRUE(is_viewer_child_running(*h.app));
    {
        // Held by another thread (the stop holds it while it waits): running.
        auto held = server->child.lock();
        auto answer = std::async(std::launch::async, [&] { return is_viewer_child_running(*h.app); });
        EXPECT_TRUE(answer.get());
    }
    server->child.lock().mark_broken();
    const pid_t child = h.child_pid().value();
    stop_viewer_child(*h.app);
    EXPECT_EQ(h.child_pid(), child);
    EXPECT_TRUE(process_alive(child));
    EXPECT_TRUE(h.record_events("stdin_end").empty());

    // The test ends the child itself.
    std::optional<app::ViewerChild> taken;
    {
        auto slot = server->child.lock();
        taken = std::move(*slot);
        slot->reset();
    }
    taken->stdin_pipe.reset();
    EXPECT_TRUE(taken->process.wait());
}

TEST(ViewerQuit, BeforeTheViewerIsUpAStartingRuntimeIsKeptAndAnEndedOneQuits) {
    {
        ViewerHarness h;
        h.set_env("FAKE_VIEWER_NO_READY", "1");
        h.start();
        ASSERT_TRUE(h.wait_until([&] { return !h.record_events("listening").empty(); }));
        minimize_main(h);
        h.backend->person_closes("main");
        h.backend->run_until_idle();
        EXPECT_EQ(h.statuses().back(), std::pair(std::string(kStillStarting), false));
        EXPECT_TRUE(main_raised(h));
        EXPECT_FALSE(quit_state(h).check_pending);
        EXPECT_FALSE(quit_state(h).quitting);
        EXPECT_TRUE(h.child_pid());
        EXPECT_TRUE(quit_requests(h).empty());
    }
    {
        // The runtime ended with code 0 without announcing an address.
        ViewerHarness h;
        h.set_env("FAKE_VIEWER_EXIT_CODE", "0");
        h.start();
        ASSERT_TRUE(h.wait_until([&] {
            return !h.record_events("exit").empty() && !h.child_pid() &&
                   !is_viewer_child_running(*h.app);
        }));
        h.backend->person_closes("main");
        ASSERT_TRUE(h.wait_until([&] { return h.backend->ended(); }));
        EXPECT_EQ(h.run->join(), 0);
    }
}

TEST(ViewerQuit, ClosesWhileACheckIsPendingOrAnUpdateInstallsOnlyRaiseTheWindow) {
    ViewerHarness h;
    h.set_env("FAKE_VIEWER_WORK", R"(["job-1"])");
    start_and_open(h);

    // Two quick closes give one check; a later one only raises the window.
    h.backend->person_closes("main");
    h.backend->person_closes("main");
    ASSERT_TRUE(h.wait_until([&] { return reviews(h) == 1; }));
    minimize_main(h);
    h.backend->person_closes("main");
    EXPECT_TRUE(main_raised(h));
    h.backend->run_until_idle();
    EXPECT_EQ(reviews(h), 1);
    EXPECT_EQ(quit_requests(h), std::vector<std::string>{kStatus});

    // After a cancel, an update that installs holds every close back.
    const Json cancel = {{"decision", "cancel"}, {"workIds", Json::array()}};
    const auto cancelled = h.backend->page_invokes("main", "desktop_quit_decision", cancel);
    ASSERT_TRUE(cancelled && cancelled->ok);
    h.app->state<app::UpdateState>()->installing = true;
    minimize_main(h);
    h.backend->person_closes("main");
    EXPECT_TRUE(main_raised(h));
    EXPECT_FALSE(quit_state(h).check_pending);
    h.app->state<app::UpdateState>()->installing = false;

    // A review that cannot be evaluated in the page abandons the check, so the
    // next close starts over.
    h.backend->fail_eval("main", "the page is gone");
    h.backend->person_closes("main");
    EXPECT_TRUE(quit_state(h).check_pending);
    ASSERT_TRUE(h.wait_until([&] { return !quit_state(h).check_pending; }));
    EXPECT_EQ(quit_requests(h), (std::vector<std::string>{kStatus, kStatus}));
    EXPECT_FALSE(quit_state(h).quitting);
}

// A review that cannot run in the page (the script is refused, or throws)
// ends the check without declining the ending a signal began: the page is
// told, a close starts a check again and does not end the program, and the
// next ending signal ends it at once, with its runtime, as while the viewer
// is still starting.
TEST(ViewerQuit, AReviewThatCannotRunLetsTheNextEndingSignalEndTheProgram) {
    using Fault = void (test::HeadlessBackend::*)(std::string_view, std::optional<std::string>);
    struct Case {
        const char* what;
        Fault fault;
        bool page_told;  // the page still takes the status
    };
    const Case cases[] = {
        {"the script is refused", &test::HeadlessBackend::fail_eval, false},
        {"the script throws", &test::HeadlessBackend::scripts_throw, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ViewerHarness h;
        h.set_env("FAKE_VIEWER_WORK", R"(["job-1"])");
        start_and_open(h);
        const pid_t child = h.child_pid().value();
        (*h.backend.*c.fault)("main", "TypeError: the review broke");

        h.backend->ending_signal_arrives(SIGTERM);
        EXPECT_TRUE(quit_state(h).check_pending);
        ASSERT_TRUE(h.wait_until([&] { return !quit_state(h).check_pending; }));
        h.backend->run_until_idle();
        EXPECT_EQ(h.shown(kCouldNotReviewOnSignal), c.page_told);
        if (c.page_told) {
            EXPECT_EQ(h.statuses().back(), std::pair(std::string(kCouldNotReviewOnSignal), true));
        }

        // The person's close asks the viewer again; its review fails too.
        h.backend->person_closes("main");
        EXPECT_TRUE(quit_state(h).check_pending);
        ASSERT_TRUE(h.wait_until([&] { return !quit_state(h).check_pending; }));
        h.backend->run_until_idle();
        EXPECT_FALSE(h.backend->ended());
        EXPECT_EQ(h.shown(kCouldNotReview), c.page_told);
        EXPECT_TRUE(process_alive(child));

        h.backend->ending_signal_arrives(SIGINT);
        ASSERT_TRUE(h.wait_until([&] { return h.backend->ended(); }));
        EXPECT_EQ(h.run->join(), 128 + SIGINT);
        EXPECT_FALSE(process_alive(child));
        EXPECT_FALSE(quit_state(h).quitting);
        EXPECT_EQ(quit_requests(h), (std::vector<std::string>{kStatus, kStatus}));
    }
}

// The rules that a review which runs keeps: declined, the ending is over and
// the next signal reviews again; never answered, the next signal ends the
// program.
TEST(ViewerQuit, AfterAReviewThatRanTheNextEndingSignalReviewsOrEnds) {
    for (const bool declined : {true, false}) {
        SCOPED_TRACE(declined ? "declined" : "never answered");
        ViewerHarness h;
        h.set_env("FAKE_VIEWER_WORK", R"(["job-1"])");
        start_and_open(h);

        h.backend->ending_signal_arrives(SIGTERM);
        ASSERT_TRUE(h.wait_until([&] { return reviews(h) == 1; }));
        if (declined) {
            const Json cancel = {{"decision", "cancel"}, {"workIds", Json::array()}};
            const auto cancelled = h.backend->page_invokes("main", "desktop_quit_decision", cancel);
            ASSERT_TRUE(cancelled && cancelled->ok);
            h.backend->run_until_idle();
        }
        h.backend->ending_signal_arrives(SIGTERM);
        if (declined) {
            ASSERT_TRUE(h.wait_until([&] { return reviews(h) == 2; }));
            EXPECT_FALSE(h.backend->ended());
            EXPECT_TRUE(quit_state(h).check_pending);
        } else {
            ASSERT_TRUE(h.wait_until([&] { return h.backend->ended(); }));
            EXPECT_EQ(h.run->join(), 128 + SIGTERM);
            EXPECT_EQ(reviews(h), 1);
        }
        EXPECT_FALSE(h.shown(kCouldNotReview));
        EXPECT_FALSE(h.shown(kCouldNotReviewOnSignal));
    }
}

TEST(ViewerQuit, ThePageReviewsTheWorkAndDecides) {
    ViewerHarness h;
    h.set_env("FAKE_VIEWER_WORK", R"([{"id":"job-1"}])");
    start_and_open(h);
    const pid_t child = h.child_pid().value();
    const auto decide = [&](const char* decision, Json work_ids) {
        const Json args = {{"decision", decision}, {"workIds", std::move(work_ids)}};
        return h.backend->page_invokes("main", "desktop_quit_decision", args);
    };

    // The page reads the status through the shell, then keeps the program
    // in the background: the window is minimised and the check ends.
    h.backend->person_closes("main");
    ASSERT_TRUE(h.wait_until([&] { return reviews(h) == 1; }));
    const auto status = h.backend->page_invokes("main", "desktop_quit_status");
    ASSERT_TRUE(status && status->ok);
    EXPECT_EQ(status->value, json::parse(R"({"work":[{"id":"job-1"}],"pending_requests":0})"));
    const auto background = decide("background", Json::array());
    ASSERT_TRUE(background);
    EXPECT_EQ(background->value, Json({{"background", true}}));
    EXPECT_TRUE(h.backend->window("main")->minimized);
    EXPECT_FALSE(quit_state(h).check_pending);

    // The next close starts a new check; "quit" with the work ends both.
    h.backend->person_closes("main");
    ASSERT_TRUE(h.wait_until([&] { return reviews(h) == 2; }));
    const auto quit = decide("quit", {"job-1"});
    ASSERT_TRUE(quit && quit->ok);
    EXPECT_EQ(quit->value, Json({{"ready", true}, {"keeps_work", 0}}));
    ASSERT_TRUE(h.wait_until([&] { return h.backend->ended(); }));
    EXPECT_EQ(h.run->join(), 0);
    EXPECT_EQ(quit_requests(h),
              (std::vector<std::string>{kStatus, kStatus, kStatus,
                                        R"(POST /api/desktop-quit/prepare {"work_ids":["job-1"]})"}));
    EXPECT_FALSE(process_alive(child));
}

}  // namespace
}  // namespace corvane::viewer
