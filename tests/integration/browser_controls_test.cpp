// The built-in browser's controls on the headless backend: the command's
// refusals, the dispatcher, and the coalesced push of the state record to
// windows `browser` and `main`.
#include <gtest/gtest.h>

#include <thread>

#include "browser/controls/dispatcher.h"
#include "browser/model/operations.h"
#include "browser/model/push.h"
#include "integration/browser_controls_fixture.h"
#include "support/browser_model.h"
#include "support/framework_helpers.h"
#include "support/wait_for.h"

namespace corvane::browser {
namespace {

using test::address;
using test::error;
using test::show;

const std::string kProfile = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";

BrowserSettings one_profile() {
    BrowserSettings settings;
    settings.profiles.push_back({kProfile, "Default"});
    return settings;
}

class BrowserControls : public test::BrowserControlsFixture {
protected:
    // Set in the constructor because googletest runs it before SetUp, and start() needs shared_
    // there.
    BrowserControls() { shared_ = test::make_browser_shared(one_profile()); }
    void SetUp() override { start(true); }
};

// A call counts as reaching the controls once it names an op as acceptable text, even if that op
// is unknown or its arguments are wrong. Such a call adds one record; a call refused earlier adds
// none.
TEST_F(BrowserControls, EveryCallThatReachesTheControlsPushesOnce) {
    const std::string no_op = error("The browser's controls sent no op.");
    struct Case {
        Json request;
        std::optional<std::string> answer;  // none: any but the unknown-control error
    };
    // Names match exactly: "Dock" and "state " with a trailing blank are unknown, although "dock"
    // and "state" exist. An extra member is ignored, and the text "true" does not count as a
    // boolean.
    std::vector<Case> cases = {
        {{{"op", "Dock"}}, error("The browser has no control named Dock.")},
        {{{"op", "state "}}, error("The browser has no control named state .")},
        {{{"op", "layout"}, {"extra", 1}}, "ok null"},
        {{{"op", "agentControl"}, {"enabled", "true"}},
         error("The browser's controls sent no choice.")},
    };
    // Sent without arguments, so many of these may answer an error. The rows only prove that the
    // name is known and that the call pushes once.
    for (const char* name :
         {"layout", "dock", "popOut", "showWindow", "back", "forward", "reload", "stopLoading",
          "navigate", "newTab", "closeTab", "selectTab", "stop", "takeOver", "decide",
          "approveOrigin", "removeOrigin", "searchEngine", "adBlocking", "allowAds",
          "cancelDownload", "revealDownload", "openConversation", "loadSignIns",
          "signInSites", "clearSignIns", "createProfile", "renameProfile", "deleteProfile",
          "clearProfile"}) {
        cases.push_back({{{"op", name}}, std::nullopt});
    }
    std::size_t seen = pushed("main").size();
    for (const auto& c : cases) {
        const std::string answer = control(c.request);
        if (c.answer) {
            EXPECT_EQ(answer, *c.answer) << c.request.dump();
        } else {
            const std::string name = c.request["op"];
            EXPECT_NE(answer, error("The browser has no control named " + name + "."));
        }
        const auto records = pushed("main");
        // Expects exactly one more record than before. The next line then takes the real size, so
        // one wrong count does not fail the rows after it.
        EXPECT_EQ(records.size(), ++seen) << c.request.dump();
        seen = records.size();
    }

    // `state` answers the record; the push after it carries the same one.
    const auto answer = backend_->page_invokes("main", "browser_chrome",
                                               Json{{"request", {{"op", "state"}}}});
    ASSERT_TRUE(answer && answer->ok) << show(answer);
    EXPECT_EQ(answer->value["profiles"][0]["id"], kProfile);
    EXPECT_EQ(answer->value["supported"], false);
    EXPECT_EQ(pushed("main").back(), answer->value);
    EXPECT_EQ(pushed("main").size(), seen + 1);
    EXPECT_EQ(pushed("browser").back(), answer->value);
    seen = pushed("main").size();

    // Refusals before the controls push nothing.
    const std::vector<std::pair<Json, std::string>> refused = {
        {{{"op", ""}}, no_op},
        {{{"op", 7}}, no_op},
        {{{"op", std::string(4097, 'a')}}, no_op},
        {"state", no_op},
        {nullptr, no_op},
    };
    for (const auto& [request, text] : refused) {
        EXPECT_EQ(control(request), text) << request.dump();
    }
    // The trailing slash makes this a different page from kControlsBrowserPage, which is enough
    // for the command to refuse the window.
    show_page("browser", "http://127.0.0.1:7824/browser/");
    EXPECT_EQ(control({{"op", "state"}}, "browser"),
              error("Only the browser's own controls use this."));
    // Six calls were refused since seen was taken, five from main and one from browser, and the
    // count has not moved.
    EXPECT_EQ(pushed("main").size(), seen);
}

TEST_F(BrowserControls, MainGetsTheRecordOnlyWhileItShowsTheViewer) {
    const std::size_t main_before = pushed("main").size();
    const std::size_t browser_before = pushed("browser").size();
    // These differ from the viewer's address in port, in host name and in scheme. Window browser
    // still receives a record for each, hence the 3 below.
    for (const char* page : {"http://127.0.0.1:7825/", "http://localhost:7824/",
                             "corvane-asset://localhost/index.html"}) {
        show_page("main", page);
        schedule_browser_state_push(*app_);
        // pushed() drains the loop on every pass, which keeps the three schedules from merging
        // into one push.
        EXPECT_EQ(pushed("main").size(), main_before) << page;
    }
    EXPECT_EQ(pushed("browser").size(), browser_before + 3);

    // Another path on the viewer's host and port still counts as the viewer, even without the
    // token in the query.
    show_page("main", "http://127.0.0.1:7824/settings");
    schedule_browser_state_push(*app_);
    EXPECT_EQ(pushed("main").size(), main_before + 1);
    EXPECT_EQ(pushed("main").back(), pushed("browser").back());

    // Without a window `browser`, main alone receives it.
    ASSERT_TRUE(app_->window("browser")->close());
    // The window is gone only after the main loop has run, so the assertion below has to wait for
    // it.
    backend_->run_until_idle();
    ASSERT_FALSE(app_->window("browser"));
    schedule_browser_state_push(*app_);
    EXPECT_EQ(pushed("main").size(), main_before + 2);
}

TEST_F(BrowserControls, SchedulesCoalesceIntoOnePushOfTheLastState) {
    const std::size_t main_before = pushed("main").size();
    const std::size_t browser_before = pushed("browser").size();
    // With the main thread held, no push can run while the threads schedule, so their 4 x 250 =
    // 1000 requests must end as one record in each window.
    auto release = hold_main_thread();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 250; ++i) {
                // The temporary lock is released at the end of this statement, before the push is
                // scheduled.
                lock_broker_state(*shared_->model)->revision += 1;
                schedule_browser_state_push(*app_);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Read after the joins and before the release, so this is the revision the single push has to
    // carry.
    const std::uint64_t last = lock_broker_state(*shared_->model)->revision;
    release.set_value();

    const auto main = pushed("main");
    const auto browser = pushed("browser");
    ASSERT_EQ(main.size(), main_before + 1);
    ASSERT_EQ(browser.size(), browser_before + 1);
    EXPECT_EQ(main.back()["revision"], last);
    EXPECT_EQ(browser.back(), main.back());
}

// The push task clears push_pending before it takes the broker lock. A change made while it waits
// there sets the flag again and gets its own push; clearing the flag after the build would lose
// that change.
TEST_F(BrowserControls, AChangeDuringABuildIsPushedAgain) {
    const std::size_t before = pushed("main").size();
    std::uint64_t second = 0;
    {
        auto broker = lock_broker_state(*shared_->model);
        schedule_browser_state_push(*app_);
        // The task has started (and cleared the flag); it waits for the lock.
        ASSERT_TRUE(test::wait_for([&] { return !shared_->push_pending.load(); }));
        broker->revision += 1;
        second = broker->revision;
        schedule_browser_state_push(*app_);
        EXPECT_TRUE(shared_->push_pending.load());
    }
    // Read outside the block, because the waiting task needs the lock before the loop can go idle.
    // Its build also starts after the change, so the first of the two records may carry the second
    // revision as well; only the count and the last record are checked.
    const auto records = pushed("main");
    ASSERT_EQ(records.size(), before + 2);
    EXPECT_EQ(records.back()["revision"], second);
}

TEST_F(BrowserControls, APublishedSlotShowsInTheNextPush) {
    const Json reading = {{"profile", kProfile}, {"state", "reading"}};
    publish_browser_slot(*app_, *shared_, reading);
    EXPECT_EQ(pushed("main").back()["cookieLoad"], reading);
    // The first record came from publishing itself. This one shows that the slot is kept and not
    // just sent once.
    schedule_browser_state_push(*app_);
    EXPECT_EQ(pushed("main").back()["cookieLoad"], reading);
}

TEST_F(BrowserControls, BrowserOpenAnswersTheStoredPlacement) {
    const auto placement = [&] {
        const auto answer = backend_->page_invokes("main", "browser_open");
        // A refusal is returned as its text, so a failed comparison prints the reason.
        return answer && answer->ok ? answer->value.value("placement", "") : show(answer);
    };
    EXPECT_EQ(placement(), "docked");
    *shared_->model->docked.lock() = false;
    EXPECT_EQ(placement(), "window");
}

TEST_F(BrowserControls, TheDockedPaneReportsItsVisibilityOnce) {
    const auto visible = [&] { return lock_broker_state(*shared_->model)->visible; };
    const auto tabs = [&] { return lock_broker_state(*shared_->model)->tabs.size(); };
    const std::size_t before = pushed("main").size();

    apply_docked_visibility(*app_, *shared_, true);
    EXPECT_TRUE(visible());
    EXPECT_EQ(tabs(), 1u);  // a tab was opened for the pane
    // Set back by hand: if the repeated report were acted on, it would turn visible on again.
    lock_broker_state(*shared_->model)->visible = false;
    apply_docked_visibility(*app_, *shared_, true);  // the same report again: nothing
    EXPECT_FALSE(visible());

    // Hidden while the separate window shows the browser: the broker stays visible.
    lock_broker_state(*shared_->model)->visible = true;
    // While this flag is set, hiding the pane leaves the broker visible. Showing the pane again
    // clears the flag and makes the broker visible.
    shared_->window_over_docked = true;
    apply_docked_visibility(*app_, *shared_, false);
    EXPECT_TRUE(visible());
    lock_broker_state(*shared_->model)->visible = false;
    apply_docked_visibility(*app_, *shared_, true);
    EXPECT_TRUE(visible());
    EXPECT_FALSE(shared_->window_over_docked);
    backend_->run_until_idle();
    EXPECT_FALSE(backend_->window("browser")->visible);
    EXPECT_EQ(pushed("main").size(), before);  // the pane's reports push nothing

    // Placement "window": only the report is kept.
    *shared_->model->docked.lock() = false;
    apply_docked_visibility(*app_, *shared_, false);
    EXPECT_TRUE(visible());
    EXPECT_FALSE(shared_->pane_visible);

    // The listener and the direct call each schedule a push; whether the
    // second finds the first still pending depends on the main loop's timing.
    set_browser_visible(*app_, *shared_, false);
    EXPECT_FALSE(visible());
    // One or two new records are both right here, so the count is only compared with the old one.
    EXPECT_GT(pushed("main").size(), before);
}

// shared_ still exists, built by the base constructor, but the app does not manage it until the
// test hands it over.
class BrowserNotSetUp : public BrowserControls {
protected:
    void SetUp() override { start(false); }
};

TEST_F(BrowserNotSetUp, NothingIsPushedOrRememberedBeforeSetup) {
    const auto before = pushed("main").size();
    for (int i = 0; i < 3; ++i) schedule_browser_state_push(*app_);
    EXPECT_EQ(control({{"op", "state"}}), error("The built-in browser is not ready yet."));
    EXPECT_EQ(pushed("main").size(), before);
    EXPECT_EQ(backend_->page_invokes("main", "browser_open")->value["placement"], "docked");

    // Managing the state pushes nothing by itself, and the three earlier schedules are not
    // replayed: the next schedule adds one record, not four.
    ASSERT_TRUE(app_->manage(shared_));
    EXPECT_EQ(pushed("main").size(), before);
    schedule_browser_state_push(*app_);
    EXPECT_EQ(pushed("main").size(), before + 1);
}

}  // namespace
}  // namespace corvane::browser
