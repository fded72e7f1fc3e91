// The import steps driven through a login import helper played in-process:
// the requests each step sends, what it stores and saves, and what it
// publishes.
#include "browser/import/steps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "browser/import/dialog_state.h"
#include "browser/import/helper_process.h"
#include "browser/model/agent_switch_worker.h"
#include "browser/model/import_session.h"
#include "support/browser_model.h"
#include "support/import_session.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace corvane::browser {
namespace {

using test::helper_error;
using test::helper_ok;

// Runs the bodies of the import threads on the test's own thread, against a helper whose replies
// come from a function of op and arguments. start() builds the app and installs that helper in the
// shared session, and then a test runs a step with a job from job(). The replies flow into the
// stored pairing, the sign-in record, the settings file and the import_dialog slot. A successful
// import run ends by handing its sites to a further step, which confirm() records and does not
// start. Several tests that loop reset app_ and helper_ after each case so that nothing carries
// over.
const std::string kFirst = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
const std::string kSecond = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
const HelperPaths kPaths{"/p/node", "/p/helper.js", "/p/support", "/p/profiles", "/p/imports"};

// The answers of a helper that knows the store profile "store-1".
Json usual_answer(const std::string& op, const Json&) {
    if (op == "profiles") return helper_ok({{"profiles", {{{"id", "store-1"}}}}});
    if (op == "create_profile") return helper_ok({{"id", "store-new"}});
    if (op == "browsers") return helper_ok({{"browsers", {"Firefox"}}});
    if (op == "review") return helper_ok({{"destination", {{"revision", "rev-a"}}}});
    // These numbers are found again later: 5 as the cookies and 2 as the sites of the record, 9 as
    // the revision of the confirmation handed to the next step.
    if (op == "confirm") {
        return helper_ok({{"imported", 5}, {"selectedSites", 2}, {"excluded", {"x.test"}},
                          {"profile", {{"revision", 9}}}});
    }
    // Other ops, such as open and cancel, get a null result, which the open step accepts.
    return helper_ok(nullptr);
}

class ImportSteps : public testing::Test {
protected:
    // Two profiles, the first paired with "store-1"; `pairing` false: none.
    void start(test::InProcessHelper::Answer answer, bool pairing = true, bool profiles = true) {
        BrowserSettings settings;
        if (profiles) {
            settings.profiles = {{kFirst, "Work"}, {kSecond, "Home"}};
            // Just kFirst gets a pairing. A step that works on kSecond therefore has to make a
            // store profile first, which shows up as an extra create_profile request.
            if (pairing) settings.profile_store[kFirst] = "store-1";
        }
        auto shared = test::make_browser_shared(settings, kPaths, BrokerClock(), settings_path());
        app_.emplace(std::move(shared));
        helper_.emplace(std::move(answer));
        // Comes last because the helper goes into the session of the app made just above.
        test::install_helper(*app_->shared, helper_->process());
    }

    std::filesystem::path settings_path() const { return dir_.path / "settings.json"; }
    // Empty when there is no file, so EXPECT_FALSE(saved()) means that nothing has been written
    // since the file was last removed.
    std::optional<Json> saved() const {
        std::ifstream file(settings_path());
        if (!file) return std::nullopt;
        std::stringstream text;
        text << file.rdbuf();
        return Json::parse(text.str());
    }

    // Makes a new job at each call. The moment matters: a job made before a cancellation is
    // overtaken by it, and one made afterwards is not.
    ImportJob job() { return make_import_job(*app_->app, app_->shared); }
    BrowserShared& shared() { return *app_->shared; }
    const fw::App& app() { return *app_->app; }

    // The ids go in exactly as given, so a test can pass duplicates or names that are no valid
    // host.
    static Json selection(Json site_ids = {"a.test", "b.test"}) {
        return {{"confirmed", true}, {"sensitiveSiteIds", Json::array()}, {"siteIds", site_ids}};
    }
    // Writes the slot directly, so the value gets none of the target and targets members a
    // publication would add.
    void set_dialog(Json value) { *shared().import_dialog.lock() = std::move(value); }

    // The import run as the session thread runs it, its step thread recorded.
    void confirm(Json chosen = selection(), std::optional<std::string> target = std::nullopt,
                 bool helper_object = true, bool step_starts = true) {
        ImportRunEnv env;
        // Stands in for starting the thread. It notes both slots as they are at that moment and
        // then keeps the input. With step_starts false the input is kept as well, but the run is
        // told that the start failed.
        env.start_step = [this, step_starts](ImportStepInput input) {
            slots_at_step_.push_back({app_->dialog().value("state", ""),
                                      app_->cookie_load().value("state", "")});
            steps_.push_back(std::move(input));
            return step_starts;
        };
        // The object is static, so the pointer stays valid in the recorded steps after the run has
        // returned. A null plays an app that has no such object.
        env.helper_object = [helper_object]() -> const LoginImportHelper* {
            static const LoginImportHelper object{};
            return helper_object ? &object : nullptr;
        };
        // The run is finished when this returns, so the tests can check its results without
        // waiting.
        run_import_session_thread({job(), "imp-1", std::move(target), std::move(chosen)}, env);
    }

    // Declared first and destroyed last, so the settings path stays usable for as long as the app
    // exists.
    test::TempDir dir_;
    std::optional<test::ImportApp> app_;
    std::optional<test::InProcessHelper> helper_;
    std::vector<ImportStepInput> steps_;
    // The states of the dialog and of the sign-in load when each step started.
    std::vector<std::pair<std::string, std::string>> slots_at_step_;
};

// ---- the destination profile ----

TEST_F(ImportSteps, ListedPairingIsReusedWithOneRequest) {
    start(usual_answer);
    run_list_browsers_thread({job(), kPaths});
    // The stored id "store-1" is in the helper's list, so no create_profile comes between the two
    // requests.
    EXPECT_EQ(helper_->ops(), (std::vector<std::string>{"profiles", "browsers"}));
    EXPECT_FALSE(saved()) << "nothing to save";
    EXPECT_EQ(app_->dialog()["state"], "browsers");
    EXPECT_EQ(app_->dialog()["browsers"], Json({"Firefox"}));
}

TEST_F(ImportSteps, UnlistedPairingMakesStoresAndSavesANewStoreProfile) {
    struct Case {
        const char* name;
        bool pairing;
        Json profiles;  // the result of `profiles`
    };
    // A pairing holds just as long as its id is in the list. A list of the wrong shape counts as
    // an empty one and is no error, and elements without an id as text are passed over, even the
    // plain text "store-1".
    const Case cases[] = {
        {"no pairing stored", false, {{"profiles", {{{"id", "store-1"}}}}}},
        {"stored id no longer listed", true, {{"profiles", {{{"id", "store-2"}}}}}},
        {"empty list", true, {{"profiles", Json::array()}}},
        {"list not an array", true, {{"profiles", "store-1"}}},
        {"result not an object", true, "store-1"},
        {"elements without a text id", true,
         {{"profiles", {"store-1", 1, {{"id", 1}}, {{"name", "store-1"}}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(
            [&](const std::string& op, const Json& args) {
                if (op == "profiles") return helper_ok(c.profiles);
                return usual_answer(op, args);
            },
            c.pairing);
        run_list_browsers_thread({job(), kPaths});
        const auto requests = helper_->requests();
        ASSERT_EQ(helper_->ops(), (std::vector<std::string>{"profiles", "create_profile", "browsers"}));
        // The new store profile is named after the browser profile. The id in the reply then
        // replaces the old pairing, in the model and in the file.
        EXPECT_EQ(requests[1]["args"], Json({{"label", "Work"}}));
        EXPECT_EQ(get_settings_map_value(*shared().model, kFirst), "store-new");
        ASSERT_TRUE(saved());
        EXPECT_EQ((*saved())["storeProfiles"], Json({{kFirst, "store-new"}}));
        EXPECT_EQ(app_->dialog()["state"], "browsers");
        app_.reset();
        helper_.reset();
        // The directory lasts through all cases, so without this the next case could pass on the
        // file of this one.
        std::filesystem::remove(settings_path());
    }
}

TEST_F(ImportSteps, StoreProfileAnswerWithoutATextIdFailsAndStoresNothing) {
    // An object without an id, an id that is a number, a plain text and null: none of them gives
    // an id as text.
    for (const Json& made : {Json::object(), Json({{"id", 7}}), Json("store-9"), Json(nullptr)}) {
        SCOPED_TRACE(made.dump());
        start(
            [&](const std::string& op, const Json& args) {
                if (op == "create_profile") return helper_ok(made);
                return usual_answer(op, args);
            },
            false);
        run_list_browsers_thread({job(), kPaths});
        // The step ends at the bad reply and does not go on to ask for the browsers.
        EXPECT_EQ(helper_->ops(), (std::vector<std::string>{"profiles", "create_profile"}));
        const Json dialog = app_->dialog();
        EXPECT_EQ(dialog["state"], "failed");
        EXPECT_EQ(dialog["code"], "BROWSER_HELPER_FAILED");
        EXPECT_EQ(dialog["message"], "The browser profile could not be made.");
        // With nothing stored, the next step finds no pairing and asks for a store profile again,
        // so the failure does not stick.
        EXPECT_EQ(get_settings_map_value(*shared().model, kFirst), std::nullopt);
        EXPECT_FALSE(saved());
        app_.reset();
        helper_.reset();
    }
}

TEST_F(ImportSteps, EmptyTextIdIsAStoreProfileToo) {
    start(
        [](const std::string& op, const Json& args) {
            if (op == "create_profile") return helper_ok({{"id", ""}});
            return usual_answer(op, args);
        },
        false);
    run_list_browsers_thread({job(), kPaths});
    // What counts is that the id is text, not how long it is. The empty text is stored as a
    // pairing, and the listing goes on.
    EXPECT_EQ(get_settings_map_value(*shared().model, kFirst), "");
    EXPECT_EQ(app_->dialog()["state"], "browsers");
}

// ---- listing, opening and review ----

TEST_F(ImportSteps, HelperResultsReachThePagesWithoutSecrets) {
    // The secrets members sit inside an array element for browsers and at the top of the result
    // for open and review. Neither depth may reach the dialog, which is pushed to the pages.
    start([](const std::string& op, const Json& args) {
        if (op == "browsers") return helper_ok({{"browsers", {{"secrets", "k"}, {"n", 1}}}});
        if (op == "open") return helper_ok({{"sites", {"a.test"}}, {"secrets", "k"}, {"state", "x"}});
        if (op == "review") return helper_ok({{"ok", 1}, {"secrets", {"k"}}});
        return usual_answer(op, args);
    });
    run_list_browsers_thread({job(), kPaths});
    EXPECT_EQ(app_->dialog()["browsers"], Json({{"n", 1}}));

    run_open_source_profile_thread({job(), "firefox", "p1"});
    EXPECT_EQ(helper_->requests().back()["args"], Json({{"browserId", "firefox"}, {"profileKey", "p1"}}));
    Json dialog = app_->dialog();
    // The helper's result has a state of its own, "x", and the step's state has to win over it.
    EXPECT_EQ(dialog["state"], "sites");
    EXPECT_EQ(dialog["sites"], Json({"a.test"}));
    EXPECT_FALSE(dialog.contains("secrets"));

    // kSecond has no pairing yet, so the step first makes "store-new" for it. That id, and not the
    // browser profile's own, is what the helper gets as profileId below.
    run_import_review_thread({job(), "imp-1", kSecond, selection()});
    dialog = app_->dialog();
    EXPECT_EQ(dialog["review"], Json({{"ok", 1}}));
    EXPECT_EQ(dialog["target"], kSecond);
    EXPECT_EQ(dialog["sites"], Json({"a.test"})) << "the earlier members stay";
    EXPECT_EQ(helper_->requests().back()["args"],
              Json({{"importId", "imp-1"}, {"profileId", "store-new"}, {"selection", selection()}}));
}

TEST_F(ImportSteps, OpenAnswerThatIsNeitherObjectNorNullFails) {
    for (const Json& result : {Json("text"), Json(3), Json::array()}) {
        SCOPED_TRACE(result.dump());
        start([&](const std::string&, const Json&) { return helper_ok(result); });
        run_open_source_profile_thread({job(), "firefox", "p1"});
        const Json dialog = app_->dialog();
        EXPECT_EQ(dialog["state"], "failed");
        EXPECT_EQ(dialog["code"], "BROWSER_HELPER_FAILED");
        EXPECT_EQ(dialog["message"], "The login import could not finish.");
        app_.reset();
        helper_.reset();
    }
    // Null passes like an empty object, so the step ends at the sites without any members from the
    // helper.
    start([](const std::string&, const Json&) { return helper_ok(nullptr); });
    run_open_source_profile_thread({job(), "firefox", "p1"});
    EXPECT_EQ(app_->dialog()["state"], "sites");
}

TEST_F(ImportSteps, NoProfileAtAllFailsWithoutACode) {
    start(usual_answer, false, false);
    // Without a profile there is nothing to target, hence the null and the empty list. This
    // failure does not come from the helper, and it has no code member.
    const Json expected = {{"message", "The browser has no profile."},
                           {"state", "failed"},
                           {"target", nullptr},
                           {"targets", Json::array()}};
    run_list_browsers_thread({job(), kPaths});
    EXPECT_EQ(app_->dialog(), expected);
    // Cleared so that the review has to publish the failure itself and cannot pass on what the
    // listing left.
    set_dialog(nullptr);
    run_import_review_thread({job(), "imp-1", std::nullopt, selection()});
    EXPECT_EQ(app_->dialog(), expected);
    set_dialog({{"state", "importing"}});
    confirm();
    EXPECT_EQ(app_->dialog(), expected);
    // The profile is looked for before the helper is asked, so none of the three steps has sent a
    // request.
    EXPECT_TRUE(helper_->ops().empty());
}

// ---- the import run ----

TEST_F(ImportSteps, ImportRunRecordsSavesPublishesAndHandsOnTheSites) {
    start(usual_answer);
    {
        // A confirmation of the target waiting for its worker, and one of another profile.
        auto pending = shared().model->pending_confirmations.lock();
        pending->push_back({std::string(32, 'a'), kSecond, 1, {"c.test"}, 60'000});
        pending->push_back({std::string(32, 'b'), kFirst, 1, {"c.test"}, 60'000});
    }
    // The record takes its browser and profile texts from this dialog. The target matters too:
    // confirm() names no profile here, so the dialog's kSecond is used.
    set_dialog({{"state", "importing"},
                {"importId", "imp-1"},
                {"browser", {{"name", "Firefox"}, {"id", "firefox"}}},
                {"profile", {{"label", "Default"}, {"key", "p1"}}},
                {"target", kSecond}});
    // b.test is chosen twice. The record takes its 2 from the selectedSites in the reply, and the
    // set handed to the next step holds each site once.
    confirm(selection({"b.test", "a.test", "b.test"}));

    const auto requests = helper_->requests();
    // kSecond has no pairing, so a store profile is made first. The run then asks for a review of
    // its own, because confirm has to name the revision the review reports.
    ASSERT_EQ(helper_->ops(),
              (std::vector<std::string>{"profiles", "create_profile", "review", "confirm"}));
    EXPECT_EQ(requests[3]["args"]["profileRevision"], "rev-a");
    EXPECT_EQ(requests[3]["args"]["profileId"], "store-new") << "the dialog's target is used";

    const auto records = snapshot_sign_in_records(*shared().model);
    ASSERT_TRUE(records.contains(kSecond));
    const SignInRecord& record = records.at(kSecond);
    EXPECT_EQ(record.browser, "Firefox");
    EXPECT_EQ(record.browser_id, "firefox");
    EXPECT_EQ(record.profile, "Default");
    EXPECT_EQ(record.profile_key, "p1");
    EXPECT_EQ(record.sites, 2u);
    EXPECT_EQ(record.cookies, 5u);
    EXPECT_GT(record.at, 0u);
    ASSERT_TRUE(saved());
    EXPECT_EQ((*saved())["signIns"][kSecond]["cookies"], 5);

    const Json dialog = app_->dialog();
    EXPECT_EQ(dialog["state"], "imported");
    EXPECT_EQ(dialog["imported"], 5);
    EXPECT_EQ(dialog["selectedSites"], 2);
    EXPECT_EQ(dialog["excluded"], Json({"x.test"}));
    EXPECT_EQ(dialog["target"], kFirst) << "the current profile, as published";
    // The imported state is a new value and not a change to the old dialog, so the id of the
    // finished import is gone.
    EXPECT_FALSE(dialog.contains("importId"));
    // The load names its own profile, since the dialog's target has gone back to the current one.
    EXPECT_EQ(app_->cookie_load(), Json({{"profile", kSecond}, {"state", "loading"}}));

    ASSERT_EQ(steps_.size(), 1u);
    EXPECT_EQ(steps_[0].target_profile, kSecond);
    EXPECT_EQ(steps_[0].confirmation.profile, kSecond);
    // This is the revision from the confirm reply, not the "rev-a" the review gave.
    EXPECT_EQ(steps_[0].confirmation.revision, 9u);
    EXPECT_EQ(steps_[0].confirmation.sites, (TextSet{"a.test", "b.test"}));
    EXPECT_NE(steps_[0].helper, nullptr);
    // Both slots were already published when the step was started. A step that ends quickly can
    // therefore not have its outcome overwritten by "loading".
    EXPECT_EQ(slots_at_step_[0], (std::pair<std::string, std::string>{"imported", "loading"}));
    // The list is copied, so the lock is held for this line alone.
    const auto pending = *shared().model->pending_confirmations.lock();
    ASSERT_EQ(pending.size(), 1u) << "the target's confirmations are gone, the other stays";
    EXPECT_EQ(pending[0].profile, kFirst);
}

TEST_F(ImportSteps, TargetIsTheNamedProfileElseTheCurrentOne) {
    struct Case {
        const char* name;
        std::optional<std::string> requested;
        std::string target;
    };
    // A name given with the request has to match an existing id exactly. When it does not, the
    // current profile is used and not the dialog's target, although the dialog says kSecond in
    // each case. Just a request without any name falls back on the dialog.
    const Case cases[] = {
        {"named", kSecond, kSecond},
        {"none: the dialog's target", std::nullopt, kSecond},
        {"empty text", "", kFirst},
        {"other letter case", "BBBBBBBB-BBBB-4BBB-8BBB-BBBBBBBBBBBB", kFirst},
        {"removed profile", "cccccccc-cccc-4ccc-8ccc-cccccccccccc", kFirst},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(usual_answer);
        set_dialog({{"state", "importing"}, {"target", kSecond}});
        confirm(selection(), c.requested);
        const auto records = snapshot_sign_in_records(*shared().model);
        EXPECT_EQ(records.size(), 1u);
        EXPECT_TRUE(records.contains(c.target));
        app_.reset();
        helper_.reset();
    }
}

TEST_F(ImportSteps, ImportRunFallsBackOnMissingOrOddMembers) {
    struct Case {
        const char* name;
        Json review;
        Json confirm;
        Json revision_sent;
        std::uint64_t sites;
        Json selected;
        std::uint64_t cookies;
    };
    // The run selects three ids, one of them twice. Without a whole number in selectedSites the
    // record counts 3, duplicates included, while selectedSites 1 gives 1. The dialog shows
    // selectedSites as it came, even "x" or 2.5. An imported value that is negative, fractional or
    // absent counts as 0.
    const Case cases[] = {
        {"imported -1", {{"destination", {{"revision", 4}}}}, {{"imported", -1}, {"selectedSites", 1}},
         4, 1, 1, 0},
        {"imported 2.5", {{"destination", {{"revision", 4}}}}, {{"imported", 2.5}}, 4, 3, nullptr, 0},
        {"nothing", {{"destination", {{"revision", 4}}}}, Json::object(), 4, 3, nullptr, 0},
        {"selectedSites x", Json::object(), {{"imported", 1}, {"selectedSites", "x"}}, nullptr, 3, "x",
         1},
        {"selectedSites 2.5", "text", {{"selectedSites", 2.5}}, nullptr, 3, 2.5, 0},
        {"confirm not an object", {{"destination", 1}}, "done", nullptr, 3, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start([&](const std::string& op, const Json& args) {
            if (op == "review") return helper_ok(c.review);
            if (op == "confirm") return helper_ok(c.confirm);
            return usual_answer(op, args);
        });
        confirm(selection({"a.test", "b.test", "a.test"}));
        // These are profiles, review and confirm, since the pairing of kFirst is listed. Index 2
        // below is therefore the confirm request.
        ASSERT_EQ(helper_->requests().size(), 3u);
        // The revision is passed on as it was found, whether text or number, and is null when the
        // review has none.
        EXPECT_EQ(helper_->requests()[2]["args"]["profileRevision"], c.revision_sent);
        const SignInRecord record = snapshot_sign_in_records(*shared().model).at(kFirst);
        EXPECT_EQ(record.sites, c.sites);
        EXPECT_EQ(record.cookies, c.cookies);
        const Json dialog = app_->dialog();
        EXPECT_EQ(dialog["state"], "imported");
        EXPECT_EQ(dialog["selectedSites"], c.selected);
        // Unlike selectedSites, this shows the counted value and not the raw one: -1 and 2.5 both
        // appear as 0.
        EXPECT_EQ(dialog["imported"], c.cookies);
        EXPECT_EQ(dialog["excluded"], nullptr);
        ASSERT_EQ(steps_.size(), 1u);
        // None of these replies has a profile with a revision, so the confirmation falls back on
        // 0.
        EXPECT_EQ(steps_[0].confirmation.revision, 0u);
        app_.reset();
        helper_.reset();
        // The recorded steps belong to the fixture and not to the app, so they are emptied here
        // for the size check of the next case.
        steps_.clear();
    }
}

TEST_F(ImportSteps, RecordTextsAreCutTo120Characters) {
    start(usual_answer);
    const std::string long_name(130, 'n');
    std::string wide;
    // This character takes two bytes in UTF-8, so the text has 125 characters in 250 bytes. Cut to
    // 120 characters it has the 240 bytes expected below, while a cut by bytes would leave 120.
    for (int i = 0; i < 125; ++i) wide += "\xc3\xa9";
    // The label is a number and the key is absent, and both end up as empty text in the record.
    set_dialog({{"browser", {{"name", long_name}, {"id", wide}}}, {"profile", {{"label", 3}}}});
    confirm();
    const SignInRecord record = snapshot_sign_in_records(*shared().model).at(kFirst);
    EXPECT_EQ(record.browser, std::string(120, 'n'));
    EXPECT_EQ(record.browser_id.size(), 240u);
    EXPECT_EQ(record.profile, "");
    EXPECT_EQ(record.profile_key, "");
}

TEST_F(ImportSteps, ImportRunEndsAtImportedWhenTheSitesCannotBeLoaded) {
    struct Case {
        const char* name;
        Json site_ids;
        bool helper_object;
    };
    // One unsuitable site is enough to stop the loading: "localhost" stands beside the good
    // a.test, and still no step is started. The import itself stays done in each case.
    const Case cases[] = {
        {"a single label", {"a.test", "localhost"}, true},
        {"capital letters", {"A.test"}, true},
        {"an IPv4 address", {"10.0.0.1"}, true},
        {"a hyphen at a label's end", {"a-.test"}, true},
        {"no helper object", {"a.test"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(usual_answer);
        *shared().cookie_load.lock() = Json{{"state", "earlier"}};
        confirm(selection(c.site_ids), std::nullopt, c.helper_object);
        EXPECT_EQ(app_->dialog()["state"], "imported");
        EXPECT_TRUE(snapshot_sign_in_records(*shared().model).contains(kFirst));
        // The planted value is untouched, so no "loading" is announced for a load that will not
        // begin.
        EXPECT_EQ(app_->cookie_load(), Json({{"state", "earlier"}}));
        EXPECT_TRUE(steps_.empty());
        app_.reset();
        helper_.reset();
    }
}

TEST_F(ImportSteps, StepThreadThatCannotStartFailsTheLoadOfTheTarget) {
    start(usual_answer);
    confirm(selection(), kSecond, true, false);
    EXPECT_EQ(app_->dialog()["state"], "imported");
    // The slot already said "loading" when the start was tried, so it has to be replaced, or that
    // state would stay for good. The import above still counts as done.
    EXPECT_EQ(app_->cookie_load(),
              Json({{"message", "The browser could not start a background task."},
                    {"profile", kSecond},
                    {"state", "failed"}}));
}

TEST_F(ImportSteps, RecoverableConfirmErrorReturnsToTheSitesWithoutARecord) {
    start([](const std::string& op, const Json& args) {
        if (op == "confirm") return helper_error("BROWSER_PROFILE_CHANGED", "Choose again.");
        return usual_answer(op, args);
    });
    // The importId as text is what makes going back possible. The review member is there to be
    // removed, and the sites are there to be kept.
    set_dialog({{"state", "importing"}, {"importId", "imp-1"}, {"review", 1}, {"sites", {"a"}}});
    confirm();
    const Json dialog = app_->dialog();
    EXPECT_EQ(dialog["state"], "sites");
    EXPECT_EQ(dialog["error"], "Choose again.");
    EXPECT_FALSE(dialog.contains("review"));
    EXPECT_EQ(dialog["sites"], Json({"a"}));
    // The record is made after a successful confirm, so this error leaves neither a record nor a
    // file.
    EXPECT_TRUE(snapshot_sign_in_records(*shared().model).empty());
    EXPECT_FALSE(saved());
}

TEST_F(ImportSteps, RecoverableStoreProfileErrorInTheRunFails) {
    start(
        [](const std::string& op, const Json& args) {
            if (op == "create_profile") return helper_error("BROWSER_PROFILE_CHANGED", "Changed.");
            return usual_answer(op, args);
        },
        false);
    set_dialog({{"state", "importing"}, {"importId", "imp-1"}});
    confirm();
    const Json dialog = app_->dialog();
    // The same code leads back to the sites when it comes from confirm, and the dialog has a text
    // importId here too. An error while making the store profile ends the run as failed all the
    // same.
    EXPECT_EQ(dialog["state"], "failed");
    EXPECT_EQ(dialog["code"], "BROWSER_PROFILE_CHANGED");
    EXPECT_EQ(dialog["message"], "Changed.");
    EXPECT_EQ(helper_->ops(), (std::vector<std::string>{"profiles", "create_profile"}));
}

// ---- cancellation ----

TEST_F(ImportSteps, CancellationStopsTheHelperAndOvertakesQueuedSteps) {
    start(usual_answer);
    const ImportJob queued = job();  // a control ran before the cancellation
    // Two parts run one after the other here: accepting the cancellation, as a control does, and
    // the thread that asks the helper to cancel and then lets it go.
    run_import_cancel_thread(accept_import_cancel(app(), app_->shared, "imp-1"));
    EXPECT_EQ(helper_->ops(), (std::vector<std::string>{"cancel"}));
    EXPECT_EQ(helper_->requests()[0]["args"], Json({{"importId", "imp-1"}}));
    EXPECT_EQ(shared().import_session->helper.lock()->get(), nullptr);
    EXPECT_EQ(app_->dialog(), nullptr);

    run_open_source_profile_thread({queued, "firefox", "p1"});
    EXPECT_EQ(app_->dialog(), nullptr) << "the queued step publishes nothing";

    // This job is newer than the cancellation, so it does publish. The session has no helper any
    // more, which gives the "finished" code instead of silence.
    run_open_source_profile_thread({job(), "firefox", "p1"});
    EXPECT_EQ(app_->dialog()["code"], "BROWSER_IMPORT_FINISHED");
}

// A control accepted after a cancellation runs and publishes, whichever of
// the two threads runs first; the cancellation's null never lands on its
// outcome.
TEST_F(ImportSteps, AStepAcceptedAfterACancellationRunsAndItsOutcomeStands) {
    for (const bool step_first : {false, true}) {
        SCOPED_TRACE(step_first ? "the step's thread first" : "the cancellation's thread first");
        start(usual_answer);
        // What counts is the order of acceptance, not that of the threads. The listing's job is
        // made after this call, so it is the newer one in both rounds.
        ImportCancelInput cancel = accept_import_cancel(app(), app_->shared, std::nullopt);
        ListBrowsersInput listing{job(), kPaths};
        if (step_first) {
            // The listing uses the helper that is still installed. The cancellation that runs late
            // must then not put its null over the list of browsers.
            run_list_browsers_thread(std::move(listing));
            run_import_cancel_thread(std::move(cancel));
        } else {
            run_import_cancel_thread(std::move(cancel));
            // The listing's control starts a helper of its own.
            helper_.emplace(usual_answer);
            test::install_helper(shared(), helper_->process());
            run_list_browsers_thread(std::move(listing));
        }
        EXPECT_EQ(app_->dialog().value("state", ""), "browsers") << app_->dialog().dump();
    }
}

// A helper that does not answer `cancel` is stopped after a short bound.
TEST_F(ImportSteps, AHelperThatIgnoresCancelIsStoppedWithinItsBound) {
    start(usual_answer);
    // Takes out the in-process helper that start() installed, so that a real child process can
    // take its place in the session.
    test::install_helper(shared(), nullptr);
    platform::Command command;
    command.program = CORVANE_FAKE_LOGIN_HELPER_PATH;
    command.args = {(dir_.path / "transcript").string(), "hang"};
    // The session's pid holder is passed in, so the session knows the id of this child as it would
    // that of a helper it had started itself.
    auto helper = start_helper_process(std::move(command), shared().import_session->pid);
    ASSERT_TRUE(helper) << helper.error();
    const pid_t pid = (*helper)->child()->pid();
    test::install_helper(shared(), std::move(*helper));

    const auto began = std::chrono::steady_clock::now();
    run_import_cancel_thread(accept_import_cancel(app(), app_->shared, "imp-1"));
    // The fake never replies to cancel, so the time covers the whole wait for the reply and the
    // stop after it. Three seconds is a loose upper limit, measured on a clock that changes of the
    // system time do not move.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
    EXPECT_EQ(app_->dialog(), nullptr);
    EXPECT_EQ(shared().import_session->helper.lock()->get(), nullptr);
    EXPECT_FALSE(test::process_alive(pid));
}

// A profile deleted while its import runs keeps no sign-in record.
TEST_F(ImportSteps, AProfileDeletedDuringTheRunKeepsNoRecord) {
    // The reply function runs while the run is waiting for confirm, so the deletion falls after
    // the choice of the target and before the record would be written.
    start([this](const std::string& op, const Json& args) {
        if (op == "confirm") {
            // The person deletes the target meanwhile.
            auto broker = lock_broker_state(*shared().model);
            std::erase_if(broker->profiles,
                          [](const BrowserProfile& profile) { return profile.id == kSecond; });
        }
        return usual_answer(op, args);
    });
    set_dialog({{"state", "importing"}, {"importId", "imp-1"}, {"target", kSecond}});
    confirm();
    EXPECT_FALSE(snapshot_sign_in_records(*shared().model).contains(kSecond));
    // The helper did confirm the import, but its target is gone. The run fails with the text for a
    // browser without profiles, although kFirst still exists, and it does not switch to kFirst.
    EXPECT_EQ(app_->dialog().value("state", ""), "failed");
    EXPECT_EQ(app_->dialog().value("message", ""), "The browser has no profile.");
    EXPECT_TRUE(steps_.empty());
    const auto file = saved();
    // A file may well exist, because kSecond had no pairing and its new store profile was saved
    // before the deletion. It just must not hold a sign-in record for the deleted profile.
    EXPECT_FALSE(file && (*file)["signIns"].contains(kSecond));
}

TEST_F(ImportSteps, CancellationWithoutATextIdSendsNothing) {
    start(usual_answer);
    run_import_cancel_thread(accept_import_cancel(app(), app_->shared, std::nullopt));
    // Without an id there is nothing to name in a cancel request, so none is sent. The helper is
    // still let go and the dialog still cleared.
    EXPECT_TRUE(helper_->ops().empty());
    EXPECT_EQ(shared().import_session->helper.lock()->get(), nullptr);
    EXPECT_EQ(app_->dialog(), nullptr);
}

}  // namespace
}  // namespace corvane::browser
