// The person's controls of the built-in browser through `browser_chrome` on
// the headless backend, on the model the start-up step builds in the test's
// HOME: each control's reply, the state record pushed after it, and whether
// settings.json was written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ranges>

#include "browser/broker/limits.h"
#include "browser/model/agent_switch_worker.h"
#include "browser/model/push.h"
#include "browser/model/setup.h"
#include "browser/settings.h"
#include "integration/browser_controls_fixture.h"
#include "integration/viewer_harness.h"
#include "platform/files.h"
#include "support/browser_model.h"
#include "support/wait_for.h"

namespace corvane::browser {
namespace {

namespace fs = std::filesystem;
using test::error;

// kWork is listed first in the settings, which makes it the profile used when there is nothing
// else to go by. kHome contains letters, so its upper-case form is a different text.
const std::string kWork = "0b6f3c1e-8a2d-4f57-9c3e-1d2a3b4c5d6e";
const std::string kHome = "7d1e2f3a-4b5c-4d6e-8f70-8192a3b4c5d6";
const std::string kNull = "ok null";
// Later than the clock that expiry is compared with, so a seeded request is still waiting when it
// is decided. The test for an expired request uses 0 instead.
const std::uint64_t kFarAway = 1'000'000'000'000;

// Builds the text show() gives for a successful answer, so replies are compared as whole strings.
std::string ok(const Json& value) { return "ok " + value.dump(); }

// Runs each control against a model built from real files, then looks at three results: the reply,
// the pushed record and whether settings.json was written. Leases and requests are set up and read
// directly in the broker, while the change under test goes through the command.
class PersonControls : public test::BrowserControlsFixture {
protected:
    void SetUp() override {
        BrowserSettings settings;
        settings.profiles = {{kWork, "Work"}, {kHome, "Home"}};
        // Both files are written before the model is built, because the build takes the two
        // profiles and the agent switch from them. start() comes last since it needs shared_.
        ASSERT_TRUE(platform::create_directories(settings_file().parent_path()));
        ASSERT_TRUE(platform::replace_file_atomically(settings_file(),
                                                      serialize_settings(settings)));
        set_agent_control(true);
        shared_ = build_browser_shared(
            {platform::Environment::current(), test::kTestViewerPort, std::nullopt, std::nullopt});
        start(true);
    }

    // HOME must be set, as a path cannot be made from a null pointer.
    static fs::path home() { return fs::path(std::getenv("HOME")); }
    static fs::path settings_file() {
        return home() / "Library" / "Application Support" / "app.corvane.desktop" / "browser" /
               "settings.json";
    }
    // The viewer's configuration file, with or without the browser tool group.
    static void set_agent_control(bool on) {
        fs::create_directories(home() / ".corvane");
        // The temporary stream closes at the end of the statement, so the whole file is on disk
        // before a control rereads it. The parentheses are needed because << binds tighter than
        // the conditional operator.
        std::ofstream(home() / ".corvane" / "config.json")
            << (on ? R"({"mcp":{"toolGroups":["browser","files"]}})"
                   : R"({"mcp":{"toolGroups":["files"]}})");
    }
    // A missing file reads as JSON null, so a comparison fails in the ordinary way where parsing
    // an empty text would throw.
    Json stored() const {
        return Json::parse(platform::read_file(settings_file()).value_or("null"));
    }

    struct Outcome {
        std::string reply;
        Json record;  // the last record window `main` received
        bool saved = false;
    };
    // Calls a control and tells whether it wrote settings.json.
    Outcome call(const Json& request, std::string_view webview = "main") {
        fs::remove(settings_file());
        Outcome outcome;
        outcome.reply = control(request, webview);
        // Needs at least one record in main. The control's own push supplies it as long as main
        // exists and shows the viewer.
        outcome.record = pushed("main").back();
        outcome.saved = fs::exists(settings_file());
        return outcome;
    }

    template <class F>
    auto with_broker(F&& f) {
        auto broker = lock_broker_state(*shared_->model);
        return f(*broker);
    }
    std::string active_tab() {
        return with_broker([](Broker& b) { return b.active_tab.value_or(""); });
    }
    // Goes through the command, so the new tab also becomes the active one. On a refusal it
    // records a failure and returns an empty id, which lets the test go on to its other checks.
    std::string new_tab(const Json& request = {{"op", "newTab"}}) {
        const auto answer = backend_->page_invokes("main", "browser_chrome",
                                                   Json{{"request", request}});
        EXPECT_TRUE(answer && answer->ok) << test::show(answer);
        return answer && answer->ok ? answer->value.value("tab", "") : "";
    }
    // A pending request of `agent` for `tab`, queued as an agent's would be.
    ControlRequest request_of(const std::string& agent, std::optional<std::string> tab) {
        ControlRequest request;
        request.id = "request-" + agent + "-" + std::to_string(++requests_);
        request.agent = {"agent-" + agent, agent, "harness", "session-" + agent};
        request.sites = {"https://example.com/"};
        request.tab = std::move(tab);
        request.expires_at = kFarAway;
        return request;
    }
    // The id of the lease `decide` granted to `agent` for `tab`.
    std::string grant(const std::string& agent, std::optional<std::string> tab = std::nullopt) {
        const ControlRequest request = request_of(agent, std::move(tab));
        EXPECT_TRUE(test::seed_control_request(*app_, request));
        EXPECT_EQ(control({{"op", "decide"}, {"request", request.id}, {"allow", true}}), kNull);
        return with_broker([&](Broker& b) {
            for (const Lease& lease : b.leases) {
                if (lease.agent.name == agent) return lease.id;
            }
            return std::string();
        });
    }
    // Keeps the broker's order, and the tests compare it as a list, so agents must be expected in
    // the order they were granted.
    std::vector<std::string> lease_holders() {
        return with_broker([](Broker& b) {
            std::vector<std::string> names;
            for (const Lease& lease : b.leases) names.push_back(lease.agent.name);
            return names;
        });
    }
    // The newest ending is at the back, where the tests look for the one just caused.
    std::vector<LeaseEndReason> end_reasons() {
        return with_broker([](Broker& b) {
            std::vector<LeaseEndReason> reasons;
            for (const auto& ended : b.ended_leases) reasons.push_back(ended.reason);
            return reasons;
        });
    }
    // Looks in the broker's own list, which still holds a request after it was answered or
    // withdrawn, whereas the pushed record no longer shows it. An unknown id fails the test; the
    // pending returned then is only a filler.
    RequestState state_of(const std::string& id) {
        return with_broker([&](Broker& b) {
            for (const auto& request : b.requests) {
                if (request.id == id) return request.state;
            }
            ADD_FAILURE() << "no request " << id;
            return RequestState::pending;
        });
    }
    static Json tab_entry(const Json& record, const std::string& id) {
        for (const Json& tab : record["tabs"]) {
            if (tab["id"] == id) return tab;
        }
        return nullptr;
    }

    int requests_ = 0;
};

TEST_F(PersonControls, WithoutATabTheTabControlsChangeNothing) {
    // The state control changes nothing, so its record serves as the baseline for the revision.
    const Json before = call({{"op", "state"}}).record;
    for (const char* op : {"back", "forward", "reload", "stopLoading", "navigate"}) {
        // input is sent with every op, so navigate fails for want of a tab and not for want of an
        // address.
        const auto outcome = call({{"op", op}, {"input", "example.com"}});
        EXPECT_EQ(outcome.reply, error("No tab is open.")) << op;
        // An unchanged revision shows that the refusal left the broker alone, even though the call
        // still pushed a record.
        EXPECT_EQ(outcome.record["revision"], before["revision"]) << op;
        EXPECT_EQ(outcome.record["tabs"], Json::array()) << op;
        EXPECT_FALSE(outcome.saved) << op;
    }
}

TEST_F(PersonControls, ThePageButtonsTakeTheActiveTabOverOnce) {
    const std::string tab = new_tab();
    for (const char* op : {"back", "forward", "reload", "stopLoading"}) {
        // Ada leases the active tab and Bo holds a lease without one. Only Ada stands in the
        // person's way, so only her lease may end.
        grant("Ada", tab);
        grant("Bo");  // holds no tab: stays
        // The ended leases are not cleared between rows, so this starts at 0, 1, 2 and 3 for the
        // four buttons. The check is on the increase by one.
        const std::size_t ended = end_reasons().size();

        auto outcome = call({{"op", op}});
        EXPECT_EQ(outcome.reply, kNull) << op;
        EXPECT_EQ(lease_holders(), std::vector<std::string>{"Bo"}) << op;
        ASSERT_EQ(end_reasons().size(), ended + 1) << op;
        EXPECT_EQ(end_reasons().back(), LeaseEndReason::navigatedByPerson) << op;
        EXPECT_EQ(outcome.record["activity"][0]["summary"], "The person took over the browser.")
            << op;
        EXPECT_EQ(tab_entry(outcome.record, tab)["owner"], nullptr) << op;
        EXPECT_FALSE(outcome.saved) << op;

        // Again: nothing holds the tab, nothing ends.
        outcome = call({{"op", op}});
        EXPECT_EQ(outcome.reply, kNull) << op;
        EXPECT_EQ(end_reasons().size(), ended + 1) << op;
        // Ada and Bo are granted again in the next row, and an agent that already holds a lease
        // would be refused. Clearing the list directly ends nothing, so no reason is recorded.
        with_broker([](Broker& b) { b.leases.clear(); });
    }
}

TEST_F(PersonControls, NavigateTakesTheTabOverThenRecordsTheCheckOnIt) {
    const std::string tab = new_tab();
    // The origin is null for a refusal that approval cannot lift, as here and for ftp. The local
    // address below carries its origin, which is what the person would approve; its path and query
    // appear only in url.
    const Json own_viewer = {{"message", "The built-in browser never opens Corvane's own viewer."},
                             {"origin", nullptr},
                             {"url", "http://127.0.0.1:7824/"}};
    const Json local = {{"message",
                         "http://192.168.1.20:8080 is on this computer or your local network. "
                         "Allow it in this browser first."},
                        {"origin", "http://192.168.1.20:8080"},
                        {"url", "http://192.168.1.20:8080/x?y=1"}};
    const Json ftp = {{"message", "The built-in browser does not open ftp: addresses."},
                      {"origin", nullptr},
                      {"url", "ftp://example.com/f"}};
    struct Case {
        Json input;
        std::string reply;
        Json blocked;  // the tab's refusal record after the call
        bool taken_over;
    };
    // The first five inputs are refused before the tab is touched, so Ada keeps her lease. The
    // other five take the tab over even when the address is then blocked, since the person did ask
    // to go somewhere. Order matters too: example.com follows a blocked address and expects null,
    // so a successful load clears the older refusal, and so does the search after the ftp row.
    const Case cases[] = {
        {"  \t ", error("Type a search or a web address."), nullptr, false},
        {nullptr, error("The browser's controls sent no input."), nullptr, false},
        {5, error("The browser's controls sent no input."), nullptr, false},
        {std::string(4097, 'a'), error("The browser's controls sent no input."), nullptr, false},
        {"https://", error("That is not a web address."), nullptr, false},
        {"http://127.0.0.1:7824/", ok({{"loaded", false}}), own_viewer, true},
        {"example.com", ok({{"loaded", true}}), nullptr, true},
        {"http://192.168.1.20:8080/x?y=1", ok({{"loaded", false}}), local, true},
        {"ftp://example.com/f", ok({{"loaded", false}}), ftp, true},
        {"cats and dogs", ok({{"loaded", true}}), nullptr, true},
    };
    for (const auto& c : cases) {
        // Each row needs Ada to hold the tab again, whether or not the row before took it from
        // her.
        with_broker([](Broker& b) { b.leases.clear(); });
        grant("Ada", tab);
        Json request = {{"op", "navigate"}};
        // A null input stands for leaving the member out; it is not sent as JSON null.
        if (!c.input.is_null()) request["input"] = c.input;
        const auto outcome = call(request);
        EXPECT_EQ(outcome.reply, c.reply) << c.input;
        EXPECT_EQ(tab_entry(outcome.record, tab)["blocked"], c.blocked) << c.input;
        EXPECT_EQ(lease_holders().empty(), c.taken_over) << c.input;
        EXPECT_FALSE(outcome.saved) << c.input;
    }
}

TEST_F(PersonControls, NewTabOpensInTheNamedTheActiveOrTheFirstProfile) {
    // The cast to unsigned char is required because std::toupper is undefined for negative values.
    std::string upper = kHome;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    struct Case {
        Json profile;  // null: not sent
        std::string expected;
    };
    // The rows build on each other, since every new tab becomes the active one. After the second
    // row the active tab is in kHome, so a missing, unknown or non-text profile falls back to
    // kHome. After the kWork row the same missing profile gives kWork.
    const Case cases[] = {
        {nullptr, kWork},  // no active tab: the first profile
        {kHome, kHome},    {nullptr, kHome},  {"no-such-profile", kHome},
        {upper, kHome},    {7, kHome},        {kWork, kWork},
        {nullptr, kWork},
    };
    std::size_t tabs = 0;
    for (const auto& c : cases) {
        Json request = {{"op", "newTab"}};
        if (!c.profile.is_null()) request["profile"] = c.profile;
        const auto outcome = call(request);
        const Json record = outcome.record;
        ASSERT_EQ(record["tabs"].size(), ++tabs) << request;
        const std::string id = record["activeTab"];
        EXPECT_EQ(outcome.reply, ok({{"tab", id}})) << request;
        EXPECT_EQ(tab_entry(record, id)["profile"]["id"], c.expected) << request;
        EXPECT_FALSE(outcome.saved);
    }

    // At the tab limit the new tab is refused and the active tab stays.
    const std::uint64_t limit = broker_limits().limits.tabsPerProfile;
    std::string last;
    // Counts only the tabs in kWork, because the limit is per profile. The rows above left three
    // there and five in kHome, so the limit is at least five and the loop opens two or more tabs.
    // That guarantees that last is set before it is compared.
    while (with_broker([&](Broker& b) {
        return std::ranges::count(b.tabs | std::views::values, kWork, &BrowserTab::profile);
    }) < static_cast<std::ptrdiff_t>(limit)) {
        last = new_tab({{"op", "newTab"}, {"profile", kWork}});
        ++tabs;
    }
    auto outcome = call({{"op", "newTab"}, {"profile", kWork}});
    EXPECT_EQ(outcome.reply, error("The browser has reached its tab limit. Close a tab first."));
    // The refused tab must not take over as the active one, so the last tab opened stays active.
    EXPECT_EQ(outcome.record["activeTab"], last);
    EXPECT_EQ(outcome.record["tabs"].size(), tabs);

    // The active tab's profile is gone: the broker refuses it.
    with_broker([](Broker& b) { b.profiles.clear(); });
    outcome = call({{"op", "newTab"}});
    EXPECT_EQ(outcome.reply, error("The browser profile does not exist."));
    EXPECT_EQ(outcome.record["activeTab"], last);

    // No profile and no tab, as when every profile was deleted.
    with_broker([](Broker& b) {
        b.tabs.clear();
        b.tab_order.clear();
        b.active_tab.reset();
    });
    outcome = call({{"op", "newTab"}, {"profile", kWork}});
    EXPECT_EQ(outcome.reply, error("The browser has no profile."));
    EXPECT_EQ(outcome.record["tabs"], Json::array());
}

TEST_F(PersonControls, CloseAndSelectActOnTheTabTheyName) {
    // The second tab is active when the rows begin, because opening a tab selects it.
    const std::string first = new_tab();
    const std::string second = new_tab();
    const std::string no_tab = error("The browser's controls sent no tab.");
    const std::string gone = error("That tab is no longer open.");
    struct Case {
        Json request;
        std::string reply;
        std::string active_after;
        std::size_t tabs_after;
    };
    // A tab that is not text, or is too long, gets the same answer as one not sent, while a
    // well-formed id that matches nothing gets another. The last three rows form a chain: select
    // the first tab, close the second in the background, then find that the second can no longer
    // be selected.
    const Case cases[] = {
        {{{"op", "selectTab"}, {"tab", 7}}, no_tab, second, 2},
        {{{"op", "selectTab"}, {"tab", std::string(4097, 't')}}, no_tab, second, 2},
        {{{"op", "closeTab"}}, no_tab, second, 2},
        {{{"op", "selectTab"}, {"tab", "tab-000000000000"}}, gone, second, 2},
        {{{"op", "closeTab"}, {"tab", "tab-000000000000"}}, gone, second, 2},
        {{{"op", "selectTab"}, {"tab", first}}, kNull, first, 2},
        {{{"op", "closeTab"}, {"tab", second}}, kNull, first, 1},
        {{{"op", "selectTab"}, {"tab", second}}, gone, first, 1},
    };
    for (const auto& c : cases) {
        const auto outcome = call(c.request);
        EXPECT_EQ(outcome.reply, c.reply) << c.request;
        EXPECT_EQ(outcome.record["activeTab"], c.active_after) << c.request;
        EXPECT_EQ(outcome.record["tabs"].size(), c.tabs_after) << c.request;
        EXPECT_FALSE(outcome.saved) << c.request;
    }
}

TEST_F(PersonControls, StopAndTakeOverEndTheLeasesThePersonMeant) {
    const std::string active = new_tab();
    const std::string other = new_tab({{"op", "newTab"}, {"profile", kHome}});
    // Opening the other tab made it active, so the first one has to be selected again before the
    // rows rely on it.
    ASSERT_EQ(control({{"op", "selectTab"}, {"tab", active}}), kNull);
    // At 65 characters the lease is treated as not sent. For stop that widens the call to all
    // leases; for takeOver it leaves the choice to the active tab.
    const std::string long_lease(65, 'l');
    const auto stopped = LeaseEndReason::stopped;
    const auto taken = LeaseEndReason::takenOver;
    struct Case {
        std::string name;
        std::vector<std::string> agents;  // "Ada" holds the active tab, "Bo" the other, "Cy" none
        Json request;                     // a `lease` of "Bo" is Bo's lease id
        std::vector<std::string> left;
        std::optional<LeaseEndReason> reason;
        RequestState waiting;  // the pending request of another agent, afterwards
    };
    // Stop without a usable lease ends everything and also denies the waiting request, while stop
    // with one lease leaves the request pending. Take over leaves the request pending in all its
    // rows. Without a lease it picks the holder of the active tab, or the only lease there is;
    // with Bo and Cy, neither of whom holds the active tab, it picks nobody. The row that lists Bo
    // before Ada shows that the tab decides and not the order of the grants.
    const std::vector<Case> cases = {
        {"stop", {"Ada", "Bo"}, {{"op", "stop"}}, {}, stopped, RequestState::denied},
        {"stop, lease too long", {"Ada", "Bo"}, {{"op", "stop"}, {"lease", long_lease}}, {},
         stopped, RequestState::denied},
        {"stop, all as text", {"Ada", "Bo"}, {{"op", "stop"}, {"all", "true"}}, {}, stopped,
         RequestState::denied},
        {"stop one", {"Ada", "Bo"}, {{"op", "stop"}, {"lease", "Bo"}}, {"Ada"}, stopped,
         RequestState::pending},
        {"stop all, a lease named too", {"Ada", "Bo"},
         {{"op", "stop"}, {"all", true}, {"lease", "Bo"}}, {}, stopped, RequestState::denied},
        {"take over all", {"Ada", "Bo"}, {{"op", "takeOver"}, {"all", true}}, {}, taken,
         RequestState::pending},
        {"take over, all as text", {"Ada", "Bo"}, {{"op", "takeOver"}, {"all", "true"}}, {"Bo"},
         taken, RequestState::pending},
        {"take over, lease too long", {"Bo", "Ada"}, {{"op", "takeOver"}, {"lease", long_lease}},
         {"Bo"}, taken, RequestState::pending},
        {"take over the only lease", {"Bo"}, {{"op", "takeOver"}}, {}, taken,
         RequestState::pending},
        {"take over, none on the active tab", {"Bo", "Cy"}, {{"op", "takeOver"}}, {"Bo", "Cy"},
         std::nullopt, RequestState::pending},
        {"take over an unknown lease", {"Ada"}, {{"op", "takeOver"}, {"lease", "lease-ffffffffffff"}},
         {"Ada"}, std::nullopt, RequestState::pending},
    };
    for (const auto& c : cases) {
        // The ended leases are cleared as well, so that the reasons counted below belong to this
        // row alone.
        with_broker([](Broker& b) {
            b.leases.clear();
            b.ended_leases.clear();
        });
        std::map<std::string, std::string> ids;
        for (const auto& agent : c.agents) {
            // Ada gets the active tab, Bo the other one, and anyone else a lease without a tab.
            ids[agent] = grant(agent, agent == "Ada" ? std::optional(active)
                                      : agent == "Bo" ? std::optional(other)
                                                      : std::nullopt);
        }
        // Dee is not among the agents granted leases, so this request changes only if the control
        // deals with waiting requests too.
        const ControlRequest waiting = request_of("Dee", std::nullopt);
        ASSERT_TRUE(test::seed_control_request(*app_, waiting));
        Json request = c.request;
        // Lease ids exist only after the grants, so the table writes "Bo" and the real id is put
        // in here. A row without a lease gives an empty text and is sent as it stands.
        if (request.value("lease", "") == "Bo") request["lease"] = ids["Bo"];

        const auto outcome = call(request);
        EXPECT_EQ(outcome.reply, kNull) << c.name;
        EXPECT_EQ(lease_holders(), c.left) << c.name;
        const auto reasons = end_reasons();
        // One reason for each lease that went: two agents with one left make one, and the rows
        // that end nothing make zero.
        EXPECT_EQ(reasons.size(), c.agents.size() - c.left.size()) << c.name;
        // When nothing ended the loop does not run, so the empty reason in those rows is not
        // compared.
        for (const auto reason : reasons) EXPECT_EQ(reason, c.reason) << c.name;
        EXPECT_EQ(state_of(waiting.id), c.waiting) << c.name;
        EXPECT_EQ(outcome.record["leases"].size(), c.left.size()) << c.name;
        EXPECT_FALSE(outcome.saved) << c.name;
    }
}

TEST_F(PersonControls, DecideAnswersAWaitingRequest) {
    const std::string tab = new_tab();
    const std::string busy =
        "4 agents are using or asking for the built-in browser, which takes 4 at a time. Try "
        "again later.";
    // The setup runs before the request is queued, so it can change the request itself or fill the
    // browser with other leases first.
    struct Case {
        std::string name;
        std::function<void(ControlRequest&)> setup;  // runs before the request is queued
        Json allow;                                  // null: not sent
        std::string reply;
        RequestState after;
        bool saved;
    };
    // Only the boolean true grants; a missing value, the text "true" and the number 1 all deny. A
    // denial is an answer like any other and is saved. The later rows allow requests that can no
    // longer be granted: these answer an error, save nothing and leave the request expired or
    // withdrawn, not denied.
    const std::vector<Case> cases = {
        {"allow missing", {}, nullptr, kNull, RequestState::denied, true},
        {"allow as text", {}, "true", kNull, RequestState::denied, true},
        {"allow as number", {}, 1, kNull, RequestState::denied, true},
        {"deny", {}, false, kNull, RequestState::denied, true},
        {"allow", {}, true, kNull, RequestState::granted, true},
        {"expired", [](ControlRequest& r) { r.expires_at = 0; }, true,
         error("That request is no longer waiting."), RequestState::expired, false},
        {"same agent", [&](ControlRequest& r) { grant(r.agent.name); }, true,
         error("The browser cannot take this request now."), RequestState::withdrawn, false},
        {"four of four leases",
         [&](ControlRequest&) {
             // Together with Ada's request this makes five agents for four places, so the decision
             // has to refuse hers.
             for (const char* agent : {"A1", "A2", "A3", "A4"}) grant(agent);
         },
         true, error(busy), RequestState::withdrawn, false},
        {"agent control off",
         [&](ControlRequest&) {
             // Writing the file changes nothing in the running model. The state control that
             // follows makes it read the file, so agent control is already off when the request is
             // queued.
             set_agent_control(false);
             EXPECT_EQ(control({{"op", "state"}}).substr(0, 2), "ok");  // rereads the switch
         },
         true, error("The browser cannot take this request now."), RequestState::withdrawn,
         false},
    };
    for (const auto& c : cases) {
        // Undoes the row that switches agent control off; the grants made in a setup depend on it
        // being on.
        set_agent_control(true);
        with_broker([](Broker& b) { b.leases.clear(); });
        ControlRequest request = request_of("Ada", tab);
        // One local http site and one https site, because a grant treats them differently, as the
        // check after the loop shows.
        request.sites = {"http://192.168.1.5:3000/app", "https://example.com/"};
        if (c.setup) c.setup(request);
        ASSERT_TRUE(test::seed_control_request(*app_, request));
        Json sent = {{"op", "decide"}, {"request", request.id}};
        if (!c.allow.is_null()) sent["allow"] = c.allow;

        const auto outcome = call(sent);
        EXPECT_EQ(outcome.reply, c.reply) << c.name;
        EXPECT_EQ(state_of(request.id), c.after) << c.name;
        EXPECT_EQ(outcome.saved, c.saved) << c.name;
        // Holds for each row: whether granted, denied, expired or withdrawn, the request is no
        // longer offered to the person.
        EXPECT_EQ(outcome.record["requests"], Json::array()) << c.name;
    }

    // The grant: a lease on the requested tab, its http site approved, saved.
    set_agent_control(true);
    // The rows that granted Ada have already approved this same site. Emptying the list makes the
    // origin seen below the work of this one grant.
    with_broker([](Broker& b) {
        b.leases.clear();
        b.approved_origins.clear();
    });
    ControlRequest request = request_of("Ada", tab);
    request.sites = {"http://192.168.1.5:3000/app", "https://example.com/"};
    ASSERT_TRUE(test::seed_control_request(*app_, request));
    const auto outcome = call({{"op", "decide"}, {"request", request.id}, {"allow", true}});
    EXPECT_EQ(outcome.reply, kNull);
    ASSERT_EQ(outcome.record["leases"].size(), 1u);
    // The tab's owner is the id of the lease and not the name of the agent.
    EXPECT_EQ(tab_entry(outcome.record, tab)["owner"], outcome.record["leases"][0]["lease"]);
    EXPECT_EQ(outcome.record["approvedOrigins"], Json::array({"http://192.168.1.5:3000"}));
    EXPECT_EQ(outcome.record["activity"][0]["summary"],
              "Control granted for http://192.168.1.5:3000/app, https://example.com/");
    EXPECT_EQ(stored()["approvedOrigins"], Json::array({"http://192.168.1.5:3000"}));
    // An id the broker does not know gets the same text as an expired request.
    EXPECT_EQ(call({{"op", "decide"}, {"request", "request-unknown"}, {"allow", true}}).reply,
              error("That request is no longer waiting."));
}

TEST_F(PersonControls, DecideRereadsTheSwitchEvenWhenItsArgumentIsMissing) {
    // The lease and the waiting request are both made while the switch is on. The file is changed
    // after that, so the model has not noticed when decide is called.
    grant("Ada");
    const ControlRequest waiting = request_of("Bo", std::nullopt);
    ASSERT_TRUE(test::seed_control_request(*app_, waiting));
    set_agent_control(false);

    // No request is named, so the call answers an error. The switch is still reread first, and
    // that alone ends Ada's lease and withdraws Bo's request, as the record pushed after the error
    // shows.
    const auto outcome = call({{"op", "decide"}, {"allow", true}});
    EXPECT_EQ(outcome.reply, error("The browser's controls sent no request."));
    EXPECT_EQ(outcome.record["agentControl"], false);
    EXPECT_EQ(outcome.record["leases"], Json::array());
    EXPECT_EQ(end_reasons(), std::vector{LeaseEndReason::agentControlOff});
    EXPECT_EQ(state_of(waiting.id), RequestState::withdrawn);
    EXPECT_FALSE(outcome.saved);
}

TEST_F(PersonControls, ApprovedOriginsAreAddedAndRemovedAsSent) {
    const std::string tab = new_tab();
    const std::string origin = "http://192.168.1.20:8080";
    // Counts changes to the approved list, which tells a real change apart from a call that merely
    // saved.
    const auto revision = [&] { return with_broker([](Broker& b) { return b.origins_revision; }); };
    struct Case {
        std::string op;
        Json origin;  // null: not sent
        std::string reply;
        std::vector<std::string> origins_after;
        std::uint64_t revision_raised;
        bool saved;
    };
    // Approving reduces the address to its origin, so the path, query and fragment of the first
    // row vanish and the second row adds nothing. Removing compares the text as sent: an
    // upper-case scheme or a trailing slash matches no entry, yet the reply is still ok and the
    // settings are still saved. Only the exact origin in the last row empties the list and raises
    // the revision.
    const std::vector<Case> cases = {
        {"approveOrigin", origin + "/path?q=1#f", ok({{"origin", origin}}), {origin}, 1, true},
        {"approveOrigin", origin + "/", ok({{"origin", origin}}), {origin}, 0, true},
        {"approveOrigin", "ftp://192.168.1.20/",
         error("The built-in browser does not open ftp: addresses."), {origin}, 0, false},
        {"approveOrigin", "http://me:pw@192.168.1.21/",
         error("The built-in browser does not open addresses that contain a user name or "
               "password."),
         {origin}, 0, false},
        {"approveOrigin", "http://127.0.0.1:7824/",
         error("The built-in browser never opens Corvane's own viewer."), {origin}, 0, false},
        {"approveOrigin", "https://example.com/",
         error("That is not a web address the built-in browser can open."), {origin}, 0, false},
        {"approveOrigin", "", error("The browser's controls sent no origin."), {origin}, 0, false},
        {"removeOrigin", "HTTP://192.168.1.20:8080", kNull, {origin}, 0, true},
        {"removeOrigin", origin + "/", kNull, {origin}, 0, true},
        {"removeOrigin", nullptr, error("The browser's controls sent no origin."), {origin}, 0,
         false},
        {"removeOrigin", origin, kNull, {}, 1, true},
    };
    for (const auto& c : cases) {
        Json request = {{"op", c.op}};
        if (!c.origin.is_null()) request["origin"] = c.origin;
        // Taken before the call, so the expected increase of 0 or 1 belongs to this row alone.
        const std::uint64_t before = revision();
        const auto outcome = call(request);
        EXPECT_EQ(outcome.reply, c.reply) << request;
        EXPECT_EQ(outcome.record["approvedOrigins"], Json(c.origins_after)) << request;
        EXPECT_EQ(revision(), before + c.revision_raised) << request;
        EXPECT_EQ(outcome.saved, c.saved) << request;
        // call() deleted the file beforehand, so there is something to read only in the rows that
        // saved.
        if (c.saved) {
            EXPECT_EQ(stored()["approvedOrigins"], Json(c.origins_after)) << request;
        }
    }

    // Approving the origin a tab was held back for clears the tab.
    ASSERT_EQ(control({{"op", "navigate"}, {"input", "http://192.168.1.30/x"}}),
              ok({{"loaded", false}}));
    ASSERT_NE(tab_entry(pushed("main").back(), tab)["blocked"], nullptr);
    // The approval comes without the path, so the tab is matched by origin and not by its full
    // address.
    const auto outcome = call({{"op", "approveOrigin"}, {"origin", "http://192.168.1.30"}});
    EXPECT_EQ(outcome.reply, ok({{"origin", "http://192.168.1.30"}}));
    EXPECT_EQ(tab_entry(outcome.record, tab)["blocked"], nullptr);
}

TEST_F(PersonControls, SearchEngineAlwaysSavesAdBlockingOnlyOnAChange) {
    const std::string no_choice = error("The browser's controls sent no choice.");
    struct Case {
        Json request;
        std::string reply;
        std::string engine_after;
        bool blocking_after;
        bool saved;
    };
    // The engine name must match exactly, so "Google" is refused. Choosing google twice saves
    // twice, while ad blocking saves only when the value changes: it begins as true, so true saves
    // nothing, the first false saves and the second does not.
    const Case cases[] = {
        {{{"op", "searchEngine"}, {"engine", "Google"}},
         error("The browser has no such search engine."), "duckduckgo", true, false},
        {{{"op", "searchEngine"}, {"engine", ""}}, error("The browser's controls sent no engine."),
         "duckduckgo", true, false},
        {{{"op", "searchEngine"}, {"engine", "google"}}, kNull, "google", true, true},
        {{{"op", "searchEngine"}, {"engine", "google"}}, kNull, "google", true, true},
        {{{"op", "adBlocking"}, {"enabled", "false"}}, no_choice, "google", true, false},
        {{{"op", "adBlocking"}}, no_choice, "google", true, false},
        {{{"op", "adBlocking"}, {"enabled", true}}, kNull, "google", true, false},
        {{{"op", "adBlocking"}, {"enabled", false}}, kNull, "google", false, true},
        {{{"op", "adBlocking"}, {"enabled", false}}, kNull, "google", false, false},
    };
    // The rows alternate between the docked controls in main and the browser page.
    bool from_browser = false;
    for (const auto& c : cases) {
        // The assignment inside the condition flips the flag first, so the first row comes from
        // browser, the second from main and so on. The two google rows thus come from different
        // windows.
        const auto outcome = call(c.request, (from_browser = !from_browser) ? "browser" : "main");
        EXPECT_EQ(outcome.reply, c.reply) << c.request;
        // Both windows must hold the same record, whichever of them made the call.
        EXPECT_EQ(pushed("browser").back(), outcome.record) << c.request;
        EXPECT_EQ(outcome.record["searchEngine"], c.engine_after) << c.request;
        EXPECT_EQ(outcome.record["ads"]["blocking"], c.blocking_after) << c.request;
        EXPECT_EQ(outcome.saved, c.saved) << c.request;
        if (c.saved) {
            EXPECT_EQ(stored()["searchEngine"], c.engine_after) << c.request;
            EXPECT_EQ(stored()["adBlocking"], c.blocking_after) << c.request;
        }
    }
}

TEST_F(PersonControls, AllowAdsTakesTheActiveTabsSiteUnlessOneIsTakenOff) {
    // Writes the address straight into the broker without loading a page, so a row can use any
    // address or none. It needs an active tab, and at() throws if that tab is not in the map.
    const auto show_on_tab = [&](std::optional<std::string> address) {
        with_broker([&](Broker& b) { b.tabs.at(*b.active_tab).url = address; });
    };
    // A null site is left out of the request, so the control has to use the site of the active
    // tab.
    const auto allow = [](Json choice, Json site = nullptr) {
        Json request = {{"op", "allowAds"}, {"allow", std::move(choice)}};
        if (!site.is_null()) request["site"] = std::move(site);
        return request;
    };
    // Called before a tab exists, since the lack of a tab gives a different error from a tab that
    // shows no site.
    EXPECT_EQ(call(allow(true)).reply, error("No tab is open."));
    new_tab();
    struct Case {
        std::optional<std::string> address;  // of the active tab
        Json request;
        std::string reply;
        std::vector<std::string> allowed_after;
        bool saved;
    };
    // The list carries over from row to row. Allowing takes the site from the tab and ignores the
    // one sent: news.a.co.bc gives a.co.bc, not other.example. Taking off uses the site sent,
    // reduced the same way, so x.a.co.bc removes a.co.bc. Taking off an unlisted site still
    // answers and saves, and a site that is not text falls back to the tab's, which empties the
    // list.
    const Case cases[] = {
        {"https://news.a.co.bc/x", allow("true"), error("The browser's controls sent no choice."),
         {}, false},
        {std::nullopt, allow(true), error("This tab shows no site."), {}, false},
        {"file:///tmp/x.html", allow(true), error("This tab shows no site."), {}, false},
        {"http://192.168.1.20/", allow(true),
         error("Ads are blocked by site, and this address has none."), {}, false},
        {"https://news.a.co.bc/x", allow(true, "other.example"),
         ok({{"allowed", true}, {"site", "a.co.bc"}}), {"a.co.bc"}, true},
        {"https://www.example.com/", allow(true), ok({{"allowed", true}, {"site", "example.com"}}),
         {"a.co.bc", "example.com"}, true},
        {"https://www.example.com/", allow(false, "x.a.co.bc"),
         ok({{"allowed", false}, {"site", "a.co.bc"}}), {"example.com"}, true},
        {std::nullopt, allow(false, "not-listed.example"),
         ok({{"allowed", false}, {"site", "not-listed.example"}}), {"example.com"}, true},
        {"https://www.example.com/", allow(false, 7),
         ok({{"allowed", false}, {"site", "example.com"}}), {}, true},
    };
    for (const auto& c : cases) {
        show_on_tab(c.address);
        const auto outcome = call(c.request);
        EXPECT_EQ(outcome.reply, c.reply) << c.request;
        EXPECT_EQ(outcome.record["ads"]["allowed"], Json(c.allowed_after)) << c.request;
        EXPECT_EQ(outcome.saved, c.saved) << c.request;
    }

    // With 500 sites listed, allowing answers the same but adds nothing.
    {
        // The lock lasts only for this block, as the control called below needs the same list.
        auto sites = shared_->model->ads_allowed.lock();
        // The rows left the list empty, so this adds site0.bc to site499.bc. The condition tests
        // the size and not i, so it would still stop at 500 had some sites remained.
        for (int i = 0; sites->size() < 500; ++i) sites->insert("site" + std::to_string(i) + ".bc");
    }
    show_on_tab("https://www.example.com/");
    const auto outcome = call(allow(true));
    EXPECT_EQ(outcome.reply, ok({{"allowed", true}, {"site", "example.com"}}));
    EXPECT_EQ(outcome.record["ads"]["allowed"].size(), 500u);
    // The reply says allowed, but the record shows that the site did not make it into the full
    // list. The settings are saved all the same.
    EXPECT_EQ(outcome.record["ads"]["allowedHere"], false);
    EXPECT_TRUE(outcome.saved);
}

TEST_F(PersonControls, DownloadControlsCheckTheirArgumentOnly) {
    {
        // The records are placed in the list directly, so no transfer stands behind them. The
        // block releases the lock before a control reads the list.
        auto ring = shared_->model->downloads.lock();
        DownloadRecord running;
        running.id = "download-1";
        running.name = "a.zip";
        // Copied before the path is set, so the running record has no file to reveal and only the
        // finished one does.
        DownloadRecord finished = running;
        finished.id = "download-2";
        finished.path = "/tmp/a.zip";
        finished.state = DownloadState::finished;
        ring->push_back(running);
        ring->push_back(finished);
    }
    const std::string no_download = error("The browser's controls sent no download.");
    const std::string no_file = error("That download has no file.");
    struct Case {
        Json request;
        std::string reply;
    };
    // Cancelling accepts any text, even an id that names nothing, whereas revealing needs a record
    // with a file. So download-1, which has no path, and the unknown download-9 get the same
    // error.
    const Case cases[] = {
        {{{"op", "cancelDownload"}, {"download", "anything at all"}}, kNull},
        {{{"op", "cancelDownload"}, {"download", "download-1"}}, kNull},
        {{{"op", "cancelDownload"}, {"download", 3}}, no_download},
        {{{"op", "cancelDownload"}, {"download", std::string(4097, 'd')}}, no_download},
        {{{"op", "revealDownload"}}, no_download},
        {{{"op", "revealDownload"}, {"download", "download-1"}}, no_file},
        {{{"op", "revealDownload"}, {"download", "download-9"}}, no_file},
        {{{"op", "revealDownload"}, {"download", "download-2"}}, kNull},
    };
    const Json before = call({{"op", "state"}}).record["downloads"];
    ASSERT_EQ(before.size(), 2u);
    for (const auto& c : cases) {
        const auto outcome = call(c.request);
        EXPECT_EQ(outcome.reply, c.reply) << c.request;
        // Even cancelling the running download leaves its record as it was: the control does not
        // edit the list itself.
        EXPECT_EQ(outcome.record["downloads"], before) << c.request;
        EXPECT_FALSE(outcome.saved) << c.request;
    }
}

TEST_F(PersonControls, OpenConversationOpensTheSessionInMain) {
    const std::string settings_page = "http://127.0.0.1:7824/settings?token=t0k";
    // Main starts away from the conversation page, so a refused call that navigated anyway would
    // show in its address. The page still belongs to the viewer, so main keeps receiving the
    // records call() reads.
    show_page("main", settings_page);
    const std::string not_conversation = error("That is not a conversation.");
    struct Case {
        Json session;  // null: not sent
        std::string reply;
    };
    // A slash, a blank or a question mark could change the meaning of the address the session is
    // put into. The last row is refused for its length alone, 201 plain letters.
    const Case refused[] = {
        {nullptr, error("The browser's controls sent no session.")},
        {"", error("The browser's controls sent no session.")},
        {"a/b", not_conversation},
        {"a b", not_conversation},
        {"a?b=1", not_conversation},
        {std::string(201, 's'), not_conversation},
    };
    for (const auto& c : refused) {
        Json request = {{"op", "openConversation"}};
        if (!c.session.is_null()) request["session"] = c.session;
        EXPECT_EQ(call(request, "browser").reply, c.reply) << request;
        EXPECT_EQ(url::href(*backend_->webview("main")->url), settings_page) << request;
    }

    // Uses the punctuation a session may contain: hyphen, dot, colon and underscore. They reach
    // the address unescaped, and the token of the earlier page is not carried over.
    const auto outcome = call({{"op", "openConversation"}, {"session", "s-1.2:3_x"}}, "browser");
    EXPECT_EQ(outcome.reply, kNull);
    EXPECT_EQ(url::href(*backend_->webview("main")->url),
              "http://127.0.0.1:7824/?session=s-1.2:3_x");
    EXPECT_FALSE(outcome.saved);

    // The shell's refusal is the reply.
    ASSERT_TRUE(app_->window("main")->close());
    backend_->run_until_idle();
    // Uses control() because call() would go on to read the records of main, which is closed by
    // now.
    EXPECT_EQ(control({{"op", "openConversation"}, {"session", "s1"}}, "browser"),
              error("The Corvane window is unavailable."));
}

TEST_F(PersonControls, AFailedSaveOnlyPrintsItsLine) {
    new_tab();
    // Gives the tab a site, which the allowAds row needs in order to succeed.
    with_broker([](Broker& b) { b.tabs.at(*b.active_tab).url = "https://www.example.com/"; });
    // A file where the settings folder should be: every save fails.
    fs::remove_all(settings_file().parent_path());
    ASSERT_TRUE(platform::replace_file_atomically(settings_file().parent_path(), "in the way"));
    struct Case {
        Json request;
        std::string reply;
        std::function<bool(const Json&)> changed;
    };
    // Three controls that save by different routes. Each has to answer as it does after a good
    // save and keep the change in the running model.
    const Case cases[] = {
        {{{"op", "searchEngine"}, {"engine", "bing"}}, kNull,
         [](const Json& r) { return r["searchEngine"] == "bing"; }},
        {{{"op", "approveOrigin"}, {"origin", "http://10.0.0.7:81/"}},
         ok({{"origin", "http://10.0.0.7:81"}}),
         [](const Json& r) { return r["approvedOrigins"] == Json::array({"http://10.0.0.7:81"}); }},
        {{{"op", "allowAds"}, {"allow", true}}, ok({{"allowed", true}, {"site", "example.com"}}),
         [](const Json& r) { return r["ads"]["allowedHere"] == true; }},
    };
    for (const auto& c : cases) {
        // The capture surrounds nothing but the control, so the line must have been printed by the
        // time the reply is there.
        testing::internal::CaptureStderr();
        const std::string reply = control(c.request);
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(reply, c.reply) << c.request;
        EXPECT_TRUE(c.changed(pushed("main").back())) << c.request;
        // Only the fixed beginning is compared, as the reason after it depends on the system.
        EXPECT_NE(printed.find("[corvane-desktop] the built-in browser could not save its "
                               "settings: "),
                  std::string::npos)
            << printed;
    }
}

// The switch runs against the stand-in viewer, which holds the POST of the
// first switch unanswered until it ends.
TEST(PersonAgentControl, ASecondSwitchIsRefusedWhileTheFirstIsSaving) {
    test::ViewerHarness h;
    h.set_env("FAKE_VIEWER_RESPONSES", R"({"POST /api/config":{"hang":true}})");
    h.start();
    // Controls are accepted from main only while it shows the viewer, so the test waits for that
    // page before calling one.
    ASSERT_TRUE(h.wait_until([&] { return h.viewer_address() && h.main_url() == h.viewer_address(); }));
    // This pointer outlives the app's own reference, which lets the test read the slot after the
    // stop.
    const auto shared = h.app->state<BrowserShared>();
    ASSERT_TRUE(shared);
    const auto invoke = [&](const Json& request) {
        return test::show(
            h.backend->page_invokes("main", "browser_chrome", Json{{"request", request}}));
    };
    const auto posts = [&] {
        std::size_t n = 0;
        // The comparison adds 1 for a POST and 0 for any other method.
        for (const auto& event : h.record_events("request")) n += event.at("method") == "POST";
        return n;
    };
    // Lets pending pushes finish, then keeps the newest record main received; it is null if there
    // was none.
    const auto last_record = [&] {
        h.backend->run_until_idle();
        Json last;
        const auto main = h.backend->webview("main");
        for (const auto& event : main->events) {
            if (event.name == kBrowserStateEvent) last = event.payload;
        }
        return last;
    };

    // The control answers at once, although the viewer has not answered the POST and will not.
    EXPECT_EQ(invoke({{"op", "agentControl"}, {"enabled", true}}), kNull);
    // Waits until the POST has reached the viewer, so the second switch surely meets one in flight
    // and not one about to start.
    ASSERT_TRUE(h.wait_until([&] { return posts() == 1; }));
    EXPECT_EQ(invoke({{"op", "agentControl"}, {"enabled", false}}),
              error("The setting is still saving."));
    // The slot still describes the first switch, to true. The refused call neither replaced it
    // nor, as the next line shows, sent a POST of its own.
    EXPECT_EQ(last_record()["agentSwitch"], agent_switch_saving(true));
    EXPECT_EQ(posts(), 1u);

    // The viewer ends, dropping the held request: the worker publishes the
    // failure and the slot no longer says "saving".
    h.stop();
    // A count of one means that only this test still holds the state. The worker has then let go
    // of its reference, so its result is in the slot and can be read without a race.
    ASSERT_TRUE(test::wait_for([&] { return shared.use_count() == 1; }));
    EXPECT_EQ(*shared->agent_switch.lock(), agent_switch_failed(kSwitchNoAnswer));
}

}  // namespace
}  // namespace corvane::browser
