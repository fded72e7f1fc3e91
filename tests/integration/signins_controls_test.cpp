// The sign-in and profile controls of the built-in browser on the headless
// backend: the order of their checks, what they publish and start, the
// leases they end, what they save, and a worker that cannot be started.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>

#include "browser/broker/leases.h"
#include "browser/broker/tabs.h"
#include "browser/controls/dispatcher.h"
#include "browser/controls/profile_controls.h"
#include "browser/controls/sign_in_controls.h"
#include "browser/model/state_record.h"
#include "browser/signins/load_workers.h"
#include "support/browser_model.h"
#include "support/sign_in_fixture.h"

namespace corvane::browser {
namespace {

using test::kProfileA;
using test::kProfileB;
using Mode = test::Starter::Mode;

// The answer these tests expect when the profile is absent, empty, not a string, or longer than
// 4096 bytes. It is a literal here, so a change of wording in the controls fails the tests.
const std::string kSentNoProfile = "The browser's controls sent no profile.";
// Expected from loadSignIns when the hosts are missing, empty or hold no string, and also when
// B.bc stands in the list beside b.bc: the whole list is then refused, valid names included.
const std::string kChoose = "Choose at least one site.";

// Folds both outcomes into one string, so a single comparison covers success and refusal. A
// success without a value dumps as "null", and since JSON text cannot begin with "error: ", the
// two kinds cannot be confused.
std::string shown(const Result<Json>& answer) {
    return answer ? answer->dump() : "error: " + answer.error();
}
// Builds the same prefix that shown() puts before a refusal; the two must change together.
std::string error(std::string_view text) { return "error: " + std::string(text); }

// This platform's helper, paired through the model's profile_store.
LoginImportHelper platform_helper(BrowserModel& model, const std::filesystem::path& folder) {
    LoginImportHelper helper;
    helper.paths.profiles_folder = folder;
    // The lookup holds the model by reference and asks it on every call. A pairing stored after
    // the helper was built is therefore seen, and the helper must not outlive the model.
    helper.store_lookup = [&model](std::string_view profile) {
        return get_settings_map_value(model, profile);
    };
    return helper;
}

// Opens a tab in `profile` and grants an agent a lease on it.
std::string leased_tab(BrowserModel& model, const std::string& profile, const std::string& agent) {
    // The guard is held until the function returns, so opening the tab and granting the lease
    // happen under one lock. A caller must not hold the broker state while calling this.
    auto broker = lock_broker_state(model);
    const std::string tab = open_tab(*broker, profile, std::nullopt, 0).value();
    broker->agent_control = true;
    ControlRequest request;
    // Derived from the agent, so agents "one" and "two" in the same model get the separate
    // requests "req-one" and "req-two", and the decision below finds its own.
    request.id = "req-" + agent;
    request.agent = {agent, "Agent " + agent, "harness", "session"};
    request.reason = "Look something up";
    request.tab = tab;
    request.profile = profile;
    // Far beyond the time 0 passed to the decision below, so the request cannot have run out when
    // it is granted.
    request.expires_at = 1'000'000;
    broker->requests.push_back(std::move(request));
    // EXPECT and not ASSERT, because a fatal gtest assertion returns without a value and so cannot
    // be used in a function that returns the tab.
    EXPECT_TRUE(decide_control_request(*broker, "req-" + agent, true, 0));
    return tab;
}

// The temporary guard lasts to the end of the full expression, so the size is read while the lock
// is held.
std::size_t lease_count(BrowserModel& model) { return lock_broker_state(model)->leases.size(); }

// Each wrapper calls a control with the fixture's app, its shared state and the starter, which
// decides whether the worker runs, is held back or is refused. A test picks the starter's mode
// before it calls a wrapper.
class SignInControls : public testing::Test {
protected:
    // A null `given` stands for a platform without a helper; the refusal tests depend on being
    // able to pass it.
    Result<Json> sites(const Json& request, const LoginImportHelper* given) {
        return start_sign_in_discovery(*app.app, app.shared, request, {given, starter.function()});
    }
    Result<Json> load(const Json& request, const LoginImportHelper* given) {
        return load_sign_ins_for_profile(*app.app, app.shared, request,
                                         {given, starter.function()});
    }
    // Passes the fixture's helper in every call. A test that wants no helper, or another app,
    // calls start_clear_sign_ins itself.
    Result<Json> clear(const Json& request) {
        return start_clear_sign_ins(*app.app, app.shared, request, {&helper, starter.function()});
    }
    std::size_t pending() { return app.model().pending_confirmations.lock()->size(); }

    test::SignInApp app;
    // Left in its default mode, the starter has run the work by the time the control returns, so a
    // test can check the worker's outcome on the next line.
    test::Starter starter;
    // Must stay below `app`: members are initialised in the order of their declaration, and this
    // one uses the app's model and folder.
    LoginImportHelper helper = platform_helper(app.model(), app.dir.path / "profiles");
};

// Most rows carry more than one fault, and the answer tells which check came first. All rows share
// one app, so a refusal that left something behind would also show in the rows after it.
TEST_F(SignInControls, RefusalsComeInTheirOrderAndLeaveEverythingAsItWas) {
    // One byte past the longest id accepted. An id of 4096 bytes passes this check and fails
    // later, as a profile that does not exist.
    const std::string long_id(4097, 'x');
    struct Case {
        bool sites;  // signInSites, else loadSignIns
        bool with_helper;
        Json request;
        std::string answer;
    };
    const Json a = kProfileA;
    // The revision must be a whole number from 0 up: 3.0, -1 and "3" are refused, while 0 and
    // UINT64_MAX get past it to the host check. The row with 4096 bytes and no hosts has two
    // faults and is answered with the missing profile, which fixes the order of those two checks.
    const std::vector<Case> cases = {
        // signInSites reads the profile before it looks for the helper ...
        {true, false, Json::object(), error(kSentNoProfile)},
        {true, false, {{"profile", a}}, error(kNoSignInsYet)},
        {true, true, {{"profile", long_id}}, error(kSentNoProfile)},
        {true, true, {{"profile", ""}}, error(kSentNoProfile)},
        // ... loadSignIns the helper before any argument.
        {false, false, Json::object(), error(kNoSignInsYet)},
        {false, true, "not an object", error(kSentNoProfile)},
        {false, true, {{"profile", long_id}, {"revision", 0}}, error(kSentNoProfile)},
        {false, true, {{"profile", a}}, error(kControlsSentNoRevision)},
        {false, true, {{"profile", a}, {"revision", 3.0}}, error(kControlsSentNoRevision)},
        {false, true, {{"profile", a}, {"revision", -1}}, error(kControlsSentNoRevision)},
        {false, true, {{"profile", a}, {"revision", "3"}}, error(kControlsSentNoRevision)},
        {false, true, {{"profile", a}, {"revision", 0}}, error(kChoose)},
        {false, true, {{"profile", a}, {"revision", UINT64_MAX}, {"hosts", Json::array()}},
         error(kChoose)},
        {false, true, {{"profile", a}, {"revision", 0}, {"hosts", {7, nullptr}}}, error(kChoose)},
        {false, true, {{"profile", a}, {"revision", 0}, {"hosts", {"a.bc", "b.bc", "B.bc"}}},
         error(kChoose)},
        // The profile is looked up before the hosts are checked.
        {false, true, {{"profile", std::string(4096, 'x')}, {"revision", 0}}, error(kProfileMissing)},
        {false, true, {{"profile", kProfileA + "x"}, {"revision", 0}, {"hosts", {"a.bc"}}},
         error(kProfileMissing)},
    };
    for (const auto& c : cases) {
        // Cut to 120 characters because some requests carry ids of 4096 bytes and more, which
        // would bury the failure message.
        SCOPED_TRACE(c.request.dump().substr(0, 120));
        const LoginImportHelper* given = c.with_helper ? &helper : nullptr;
        EXPECT_EQ(shown(c.sites ? sites(c.request, given) : load(c.request, given)), c.answer);
        EXPECT_TRUE(app.cookie_load().is_null());
        EXPECT_EQ(pending(), 0u);
        // The count is not reset between the rows, so a worker started by one refused request
        // keeps failing this check from there on.
        EXPECT_EQ(starter.started, 0);
    }
}

// Holding the worker back splits each request in two: what the control publishes before it
// returns, and what the worker publishes once the test runs it.
TEST_F(SignInControls, ListingAndLoadingShowTheirStatesAndEndInThisPlatformsAnswers) {
    {
        // The guard lives in a block of its own, so the store is released before the helper's
        // lookup asks for it again.
        auto store = app.model().profile_store.lock();
        (*store)[kProfileB] = "store-b";
    }
    struct Case {
        std::string what;
        bool sites;
        Json request;
        // Its profile is the id as it was sent, even where no such profile exists.
        Json first;  // published by the control
        Json last;   // published by the worker
    };
    const auto failed = [](const std::string& profile, std::string_view message) {
        return sign_in_load_failed(profile, message);
    };
    const Json reading_a = {{"profile", kProfileA}, {"state", "reading"}};
    const Json loading_a = {{"profile", kProfileA}, {"state", "loading"}};
    // The longest id the controls accept. signInSites does not look it up and answers with an
    // empty list, as for an unpaired profile; loadSignIns refuses the same id with
    // kProfileMissing.
    const std::string unknown(4096, 'x');
    // Profile A is unpaired, so its listing has revision 0. A request with 0 gets as far as the
    // reading, which finds no imported sign-ins; one with UINT64_MAX stops earlier, as changed.
    // Profile B is paired, so the listing itself already fails on this platform. The hosts a.bc,
    // a.bc and 7 are accepted because one usable name is enough.
    const std::vector<Case> cases = {
        {"an unpaired profile lists nothing", true, {{"profile", kProfileA}}, reading_a,
         Json::parse(R"({"profile":")" + kProfileA +
                     R"(","revision":0,"sites":[],"state":"choosing"})")},
        {"a paired profile", true, {{"profile", kProfileB}},
         {{"profile", kProfileB}, {"state", "reading"}}, failed(kProfileB, kSignInsOnMacOnly)},
        {"an unknown profile is not looked up", true, {{"profile", unknown}},
         {{"profile", unknown}, {"state", "reading"}},
         Json::parse(R"({"profile":")" + unknown + R"(","revision":0,"sites":[],"state":"choosing"})")},
        {"revision 0", false,
         {{"profile", kProfileA}, {"revision", 0}, {"hosts", {"a.bc", "a.bc", 7}}}, loading_a,
         failed(kProfileA, kNoImportedSignIns)},
        {"another revision", false,
         {{"profile", kProfileA}, {"revision", UINT64_MAX}, {"hosts", {"a.bc"}},
          {"sensitive", {"zz.bc"}}},
         loading_a, failed(kProfileA, kSignInsChanged)},
        {"a paired profile loads", false,
         {{"profile", kProfileB}, {"revision", 0}, {"hosts", {"a.bc"}}},
         {{"profile", kProfileB}, {"state", "loading"}}, failed(kProfileB, kSignInsOnMacOnly)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        starter.mode = Mode::hold;
        // Drops the work held for the previous row, so the size of 1 checked below counts this
        // row's worker alone.
        starter.held.clear();
        EXPECT_EQ(shown(c.sites ? sites(c.request, &helper) : load(c.request, &helper)), "null");
        // Read before the held work runs: the state must come from the control itself, so that the
        // page shows progress even if the worker is slow to begin.
        EXPECT_EQ(app.cookie_load(), c.first);
        ASSERT_EQ(starter.held.size(), 1u);
        // Runs the worker's function on the test's own thread, so its outcome can be checked
        // without waiting.
        starter.held.front()();
        EXPECT_EQ(app.cookie_load(), c.last);
        // A load records a confirmation that its worker takes out again, even when the load then
        // fails. A listing records none.
        EXPECT_EQ(pending(), 0u);
    }
}

// Recording a confirmation for a profile replaces the one it had. The second load therefore takes
// the place of the first, whose worker later finds its id gone.
TEST_F(SignInControls, TwoLoadsOfOneProfileRaceForItsOneConfirmation) {
    starter.mode = Mode::hold;
    const Json request = {{"profile", kProfileA}, {"revision", 0}, {"hosts", {"a.bc"}}};
    ASSERT_EQ(shown(load(request, &helper)), "null");
    ASSERT_EQ(shown(load(request, &helper)), "null");
    // Two loads, one confirmation: only the later id is still valid.
    EXPECT_EQ(pending(), 1u);
    ASSERT_EQ(starter.held.size(), 2u);
    // The first worker runs first and still loses. It must stop at its own missing id and leave
    // the other worker's confirmation alone, or the next step would fail in the same way.
    starter.held[0]();
    EXPECT_EQ(app.cookie_load(), sign_in_load_failed(kProfileA, kConfirmAgain));
    starter.held[1]();
    // The second worker found its confirmation and got as far as the reading, which has nothing to
    // give for an unpaired profile.
    EXPECT_EQ(app.cookie_load(), sign_in_load_failed(kProfileA, kNoImportedSignIns));
    EXPECT_EQ(pending(), 0u);
}

// Only the JSON value true selects every profile. "true" and 1 count as absent, so such a request
// needs a valid profile of its own and then clears just that one.
TEST_F(SignInControls, ClearingReadsAllOnlyAsTrueAndEndsTheLeasesFirst) {
    struct Case {
        Json request;
        std::string answer;
        Json clearing;  // the state while the worker has not run; null: none
        std::size_t leases_left;
    };
    // The profile is null even where the request named one: with "all" true, the name beside it is
    // ignored.
    const Json clearing_all = {{"all", true}, {"profile", nullptr}, {"state", "clearing"}};
    const Json clearing_a = {{"all", false}, {"profile", kProfileA}, {"state", "clearing"}};
    // Each row starts with two leases, one in profile A and one in B. Clearing every profile
    // leaves 0, clearing A leaves 1, and a refusal leaves both.
    const std::vector<Case> cases = {
        {{{"all", true}}, "null", clearing_all, 0},
        {{{"all", true}, {"profile", kProfileA}}, "null", clearing_all, 0},
        {{{"all", "true"}}, error(kSentNoProfile), nullptr, 2},
        {{{"all", 1}}, error(kSentNoProfile), nullptr, 2},
        {{{"all", false}}, error(kSentNoProfile), nullptr, 2},
        {{{"all", 1}, {"profile", kProfileA}}, "null", clearing_a, 1},
        {{{"profile", "cccccccc-cccc-4ccc-8ccc-cccccccccccc"}}, error(kProfileMissing), nullptr, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.dump());
        // A new app for every row, since the leases one row ends would be missing from the count
        // of the next.
        test::SignInApp fresh;
        test::Starter hold;
        // The worker never runs in this test, so any lease that is gone was ended by the control
        // itself, before the background work.
        hold.mode = Mode::hold;
        leased_tab(fresh.model(), kProfileA, "one");
        leased_tab(fresh.model(), kProfileB, "two");
        const auto answer = start_clear_sign_ins(*fresh.app, fresh.shared, c.request,
                                                 {nullptr, hold.function()});
        EXPECT_EQ(shown(answer), c.answer);
        // For a refused request the expected state is null, which is also what a fresh app holds,
        // so nothing may have been published.
        EXPECT_EQ(fresh.cookie_load(), c.clearing);
        EXPECT_EQ(lease_count(fresh.model()), c.leases_left);
        EXPECT_EQ(hold.held.size(), c.clearing.is_null() ? 0u : 1u);
    }
}

// One app passes through three stages that build on each other: a refused clear of B, a successful
// clear of A, then a clear of every profile once the database file is gone. Their order matters to
// the counts below.
TEST_F(SignInControls, ClearingOnThisPlatformFollowsTheProfileDatabase) {
    {
        // Both guards end with this block. The clearing needs the same two maps, so they must be
        // free before it starts.
        auto store = app.model().profile_store.lock();
        (*store)[kProfileB] = "store-b";
        auto records = app.model().sign_ins.lock();
        (*records)[kProfileA] = SignInRecord{"Chrome", "chrome", "Person 1", "p1", 5, 1, 2};
        (*records)[kProfileB] = SignInRecord{"Chrome", "chrome", "Person 2", "p2", 5, 1, 2};
    }
    std::filesystem::create_directories(app.dir.path / "profiles");
    // The temporary stream closes at the end of the statement, so the file exists before the first
    // clear. Its content is one letter, which is enough here because the outcome turns on the file
    // being present.
    std::ofstream(app.dir.path / "profiles" / "profiles.sqlite") << "x";

    // Paired, the database present: refused, nothing removed or saved.
    ASSERT_EQ(shown(clear({{"profile", kProfileB}})), "null");
    EXPECT_EQ(app.cookie_load(),
              (Json{{"message", "The browser's website data was cleared, but the imported "
                                "sign-ins could not be removed: " + std::string(kSignInsOnMacOnly)},
                    {"profile", kProfileB},
                    {"state", "failed"}}));
    EXPECT_FALSE(app.stored());
    // Unpaired: cleared though the database is there.
    ASSERT_EQ(shown(clear({{"profile", kProfileA}})), "null");
    EXPECT_EQ(app.cookie_load(), (Json{{"all", false}, {"profile", kProfileA}, {"state", "cleared"}}));
    // Fatal on failure, because the next line reads through the stored value.
    ASSERT_TRUE(app.stored());
    // The one record left is B's. The refused clear kept it, and clearing A removed only A's.
    EXPECT_EQ(app.stored()->at("signIns").size(), 1u);
    // Without the database every record goes.
    std::filesystem::remove(app.dir.path / "profiles" / "profiles.sqlite");
    ASSERT_EQ(shown(clear({{"all", true}})), "null");
    EXPECT_EQ(app.cookie_load(), (Json{{"all", true}, {"profile", nullptr}, {"state", "cleared"}}));
    // With no records left, the saved map is an empty object and not null.
    EXPECT_EQ(app.stored()->at("signIns"), Json::object());
    // Clearing sign-ins removes records only. The pairing of B survives and must still be there
    // for a later import.
    EXPECT_EQ(app.stored()->at("storeProfiles"), (Json{{kProfileB, "store-b"}}));
}

// A refused start is not an error of the call. The control answers null as usual, and the failure
// reaches the page through the published state.
TEST_F(SignInControls, AWorkerThatCannotStartLeavesAFailureAndNothingPending) {
    starter.mode = Mode::refuse;
    const Json failed_a = sign_in_worker_not_started(kProfileA);
    // Compares the text, which fixes the message and the set of keys; the later comparisons can
    // then rely on the built value.
    EXPECT_EQ(failed_a.dump(), R"({"message":"The browser could not start a background task.",)"
                               R"("profile":")" + kProfileA + R"(","state":"failed"})");
    struct Case {
        std::string what;
        // Wrapped in a function so that each control runs inside the loop, under its own trace,
        // and not while the table is being built.
        std::function<Result<Json>()> call;
        Json published;
    };
    const std::vector<Case> cases = {
        {"signInSites", [&] { return sites({{"profile", kProfileA}}, &helper); }, failed_a},
        {"loadSignIns",
         [&] { return load({{"profile", kProfileA}, {"revision", 0}, {"hosts", {"a.bc"}}}, &helper); },
         failed_a},
        {"clearSignIns", [&] { return clear({{"profile", kProfileA}}); }, failed_a},
        {"clearSignIns of every profile", [&] { return clear({{"all", true}}); },
         sign_in_worker_not_started(nullptr)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shown(c.call()), "null");
        EXPECT_EQ(app.cookie_load(), c.published);
        // loadSignIns records its confirmation before it starts the worker. When the start is
        // refused the control has to withdraw it, as no worker will come to take it.
        EXPECT_EQ(pending(), 0u);
    }
}

// ---- profiles ----

class ProfileControls : public SignInControls {
protected:
    // Returns a copy made under the lock, so a test can walk through the list without holding the
    // broker state.
    std::vector<BrowserProfile> profiles() { return lock_broker_state(app.model())->profiles; }
    std::string label_of(const std::string& id) {
        for (const auto& p : profiles()) {
            if (p.id == id) return p.label;
        }
        // No label in these tests has this text, so a profile that is missing fails the comparison
        // instead of passing as an empty label.
        return "(none)";
    }
};

TEST_F(ProfileControls, LabelsAreTrimmedAndCutToEightyCharacters) {
    const std::string a79(79, 'a');
    const std::string emoji = "\xF0\x9F\x98\x80";  // one character, four bytes
    std::string eighty_emoji;
    // The loop makes 81 characters, or 324 bytes. The label keeps 80 of them, or 320 bytes, which
    // shows that the limit counts characters and never splits one.
    for (int i = 0; i < 81; ++i) eighty_emoji += emoji;
    struct Case {
        Json label;
        std::string stored;   // empty: refused
        std::string renamed;  // the broker trims a rename once more
    };
    // Trimming comes before the cut. A space, 79 letters and " tail" make 85 characters, 84 after
    // trimming, and the cut at 80 leaves the letters and one space. Creation keeps that space,
    // while a rename trims again and stores 79. U+3000 counts as white space, and a label that is
    // not a string counts as empty.
    const std::vector<Case> cases = {
        {"   ", "", ""},
        {nullptr, "", ""},
        {7, "", ""},
        {"\u3000\t\n", "", ""},
        {std::string(100, 'z'), std::string(80, 'z'), std::string(80, 'z')},
        {"  Work  ", "Work", "Work"},
        {" " + a79 + " tail", a79 + " ", a79},
        {eighty_emoji, eighty_emoji.substr(0, 80 * 4), eighty_emoji.substr(0, 80 * 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label.dump());
        const auto made = create_profile(app.model(), {{"label", c.label}});
        if (c.stored.empty()) {
            EXPECT_EQ(shown(made), error(kNameTheProfile));
            // Nothing was created, so there is no id to look up; the rename of an empty label is
            // checked in the next test.
            continue;
        }
        ASSERT_TRUE(made) << made.error();
        EXPECT_EQ(label_of(made->at("profile")), c.stored);
        // Every row renames the same profile, so each result has to replace the label left by the
        // row before.
        const auto renamed = rename_profile(app.model(), {{"profile", kProfileB}, {"label", c.label}});
        EXPECT_EQ(shown(renamed), "null");
        EXPECT_EQ(label_of(kProfileB), c.renamed);
    }
    EXPECT_EQ(shown(create_profile(app.model(), Json::object())), error(kNameTheProfile));
}

// The first half creates profiles and the second renames, in one app: the saved counts and the
// limit at the end include the two profiles made here.
TEST_F(ProfileControls, CreateAndRenameSaveAndCheckInTheirOrder) {
    const auto first = create_profile(app.model(), {{"label", "Same"}});
    const auto second = create_profile(app.model(), {{"label", "Same"}});
    ASSERT_TRUE(first && second);
    // Labels need not be unique. The id is what tells two profiles named "Same" apart.
    EXPECT_NE(first->at("profile"), second->at("profile"));
    EXPECT_EQ(first->size(), 1u);
    ASSERT_TRUE(app.stored());
    // The app starts with two profiles, and the two just made bring the saved list to four.
    EXPECT_EQ(app.stored()->at("profiles").size(), 4u);

    struct Case {
        Json request;
        std::string answer;
    };
    // An unknown profile with an empty label is told to name the profile, and one with a good
    // label is told the profile is missing. The 4097 and 4096 byte ids mark both sides of the
    // length limit.
    const std::vector<Case> cases = {
        // The label is checked before the profile's existence.
        {{{"profile", "unknown"}, {"label", ""}}, error(kNameTheProfile)},
        {{{"profile", "unknown"}, {"label", "x"}}, error(kProfileMissing)},
        {{{"label", "x"}}, error(kSentNoProfile)},
        {{{"profile", std::string(4097, 'x')}, {"label", "x"}}, error(kSentNoProfile)},
        {{{"profile", std::string(4096, 'x')}, {"label", "x"}}, error(kProfileMissing)},
        {{{"profile", kProfileA}, {"label", " Renamed "}}, "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(rename_profile(app.model(), c.request)), c.answer) << c.request.dump();
    }
    // Profile A keeps its first place in the saved list through the rename, and its label is
    // stored without the outer spaces.
    EXPECT_EQ(app.stored()->at("profiles").at(0).at("label"), "Renamed");

    // Up to the broker's limit of 16 profiles.
    while (profiles().size() < 16) ASSERT_TRUE(create_profile(app.model(), {{"label", "More"}}));
    // The loop above has added twelve profiles to the four, so this request is the seventeenth.
    EXPECT_EQ(shown(create_profile(app.model(), {{"label", "One too many"}})),
              error("The browser profile limit has been reached."));
    EXPECT_EQ(profiles().size(), 16u);
}

// Profile B gets a pairing, a record, a leased tab and a plain one, and A gets one tab that has to
// survive. The deletion must remove everything of B without touching A.
TEST_F(ProfileControls, DeleteEndsLeasesClosesTabsAndForgetsThePairing) {
    {
        auto store = app.model().profile_store.lock();
        (*store)[kProfileB] = "store-b";
        (*app.model().sign_ins.lock())[kProfileB] = SignInRecord{"Chrome", "chrome", "P", "p", 1, 1, 1};
    }
    // Opened through the lease helper, while the tab below has no lease, so closing only leased
    // tabs would not be enough.
    const std::string leased = leased_tab(app.model(), kProfileB, "agent");
    std::string plain;
    std::string kept;
    {
        auto broker = lock_broker_state(app.model());
        plain = open_tab(*broker, kProfileB, std::nullopt, 0).value();
        kept = open_tab(*broker, kProfileA, std::nullopt, 0).value();
    }
    // Started before the deletion, because the clearing worker reports a failure on stderr and the
    // starter runs it within the call.
    testing::internal::CaptureStderr();
    EXPECT_EQ(shown(delete_profile(app.shared, {{"profile", kProfileB}},
                                   {&helper, starter.function()})),
              "null");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // no database: cleared

    EXPECT_EQ(profiles(), (std::vector<BrowserProfile>{{kProfileA, "Work"}}));
    {
        auto broker = lock_broker_state(app.model());
        EXPECT_EQ(broker->tab_order, std::vector<std::string>{kept});
        EXPECT_TRUE(broker->leases.empty());
        // Fatal when empty, since back() on an empty list is undefined.
        ASSERT_FALSE(broker->activity.empty());
        EXPECT_EQ(broker->activity.back().summary, "The person cleared the browser profile.");
        // The broker itself remembers the id it removed. The state record and the saved file
        // checked below must not contain it.
        EXPECT_EQ(broker->removed_profiles, std::vector<std::string>{kProfileB});
    }
    const Json record = build_browser_chrome_state(*app.shared);
    EXPECT_EQ(test::find_key(record, kProfileB), "");
    // Searching the whole text covers keys and values alike, so an id left anywhere in the record
    // fails.
    EXPECT_EQ(record.dump().find(kProfileB), std::string::npos);
    EXPECT_EQ(record.dump().find(leased), std::string::npos);
    EXPECT_EQ(record.dump().find(plain), std::string::npos);
    const auto stored = app.stored();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->dump().find(kProfileB), std::string::npos) << stored->dump();
}

// Every refusal must leave the profiles as they were and start no worker.
TEST_F(ProfileControls, DeleteAndClearRefuseInTheirOrder) {
    struct Case {
        std::string what;
        int profiles;  // in the browser
        Json request;
        std::string answer;
    };
    // With one profile left, an unknown id is still answered as missing: the profile is looked up
    // before the rule that one must remain.
    const std::vector<Case> cases = {
        {"the only profile", 1, {{"profile", kProfileA}}, error(kKeepOneProfile)},
        {"an unknown id of a one-profile browser", 1, {{"profile", kProfileB}},
         error(kProfileMissing)},
        {"no profile", 2, {{"profile", 7}}, error(kSentNoProfile)},
        {"4097 bytes", 2, {{"profile", std::string(4097, 'x')}}, error(kSentNoProfile)},
        {"4096 bytes", 2, {{"profile", std::string(4096, 'x')}}, error(kProfileMissing)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::SignInApp fresh;
        if (c.profiles == 1) {
            // The app starts with two profiles, so a one-profile browser is made by deleting B
            // first.
            ASSERT_EQ(shown(delete_profile(fresh.shared, {{"profile", kProfileB}},
                                           {nullptr, starter.function()})),
                      "null");
        }
        // The setup may already have started a worker, so the check below compares with this count
        // and not with zero.
        const int started = starter.started;
        EXPECT_EQ(shown(delete_profile(fresh.shared, c.request, {nullptr, starter.function()})),
                  c.answer);
        EXPECT_EQ(starter.started, started);
        EXPECT_EQ(lock_broker_state(fresh.model())->profiles.size(),
                  static_cast<std::size_t>(c.profiles));
        // The first row's answer is about deleting the last profile, so clearing is compared only
        // where two profiles exist.
        if (c.profiles == 2) {
            EXPECT_EQ(shown(clear_profile(fresh.model(), c.request)), c.answer);
        }
    }
}

TEST_F(ProfileControls, ClearProfileKeepsTheTabsAndEndsTheirLeases) {
    const std::string tab = leased_tab(app.model(), kProfileA, "agent");
    EXPECT_EQ(shown(clear_profile(app.model(), {{"profile", kProfileA}})), "null");
    // Held to the end of the test, so the checks read through this guard instead of through
    // lease_count() or profiles(), which lock the state themselves.
    auto broker = lock_broker_state(app.model());
    EXPECT_EQ(broker->tab_order, std::vector<std::string>{tab});
    EXPECT_TRUE(broker->leases.empty());
    EXPECT_EQ(broker->profiles.size(), 2u);
    // Unlike creating or renaming, clearing a profile writes no saved state.
    EXPECT_FALSE(app.stored());
}

// The worker never runs here, so everything found removed below was removed by the deletion call
// itself.
TEST_F(ProfileControls, ADeletionWhoseWorkerCannotStartStillForgetsThePairing) {
    {
        (*app.model().profile_store.lock())[kProfileB] = "store-b";
        (*app.model().sign_ins.lock())[kProfileB] = SignInRecord{"Chrome", "chrome", "P", "p", 1, 1, 1};
    }
    starter.mode = Mode::refuse;
    // Here the refused start is the call's own answer, whereas the sign-in controls answer null
    // and publish the failure.
    EXPECT_EQ(shown(delete_profile(app.shared, {{"profile", kProfileB}},
                                   {&helper, starter.function()})),
              error(kSwitchNoThread));
    EXPECT_FALSE(get_settings_map_value(app.model(), kProfileB));
    EXPECT_TRUE(snapshot_sign_in_records(app.model()).empty());
    ASSERT_TRUE(app.stored());
    // The id must be gone from the file too, or the pairing would come back when the settings are
    // next read.
    EXPECT_EQ(app.stored()->dump().find(kProfileB), std::string::npos);
}

// The dispatcher's rows reach these controls.
TEST_F(ProfileControls, TheDispatcherRoutesEveryRow) {
    // The operation travels twice, as an argument of its own and inside the request, so it is
    // copied out before the call.
    const auto call = [&](Json request) {
        const std::string op = request.at("op");
        return shown(browser_chrome(*app.app, app.shared, true, op, request, ShellHooks{}));
    };
    EXPECT_EQ(call({{"op", "renameProfile"}, {"profile", kProfileA}, {"label", "R"}}), "null");
    EXPECT_EQ(call({{"op", "createProfile"}}), error(kNameTheProfile));
    EXPECT_EQ(call({{"op", "clearProfile"}, {"profile", "x"}}), error(kProfileMissing));
    EXPECT_EQ(call({{"op", "deleteProfile"}, {"profile", "x"}}), error(kProfileMissing));
    EXPECT_EQ(call({{"op", "clearSignIns"}}), error(kSentNoProfile));
    EXPECT_EQ(call({{"op", "signInSites"}}), error(kSentNoProfile));
    // The dispatcher brings its own helper, so the answer depends on whether the platform has one:
    // without it the helper check refuses, with it the missing revision does. Both come before the
    // lookup of "x".
    const std::string load = call({{"op", "loadSignIns"}, {"profile", "x"}});
    EXPECT_TRUE(load == error(kNoSignInsYet) || load == error(kControlsSentNoRevision)) << load;
}

}  // namespace
}  // namespace corvane::browser
