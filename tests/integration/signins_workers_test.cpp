// The workers of the imported sign-ins on the headless backend, with a
// scripted helper table and a clock the test moves: the site listing, the
// confirmation that loads chosen sites, and both clearing threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "browser/model/push.h"
#include "browser/signins/clear_workers.h"
#include "browser/signins/import_step.h"
#include "browser/signins/load_workers.h"
#include "support/sign_in_fixture.h"

namespace corvane::browser {
namespace {

using test::kProfileA;
using test::kProfileB;

// ---- the site listing ----

TEST(CookieSites, PublishesTheListingAsItCameOrItsFailure) {
    test::SignInApp app;
    test::FakeLoginHelper fake;
    // Out of order, with a host listed twice and one without cookies: the worker must neither
    // sort, merge nor drop entries. The revision is the largest 64-bit value,
    // 18446744073709551615, which would come out wrong if it passed through a signed or
    // floating-point number.
    fake.listing = ImportedSiteList{std::numeric_limits<std::uint64_t>::max(),
                                    {{"b.bc", 3, true, true},
                                     {"a.bc", 0, false, false},
                                     {"b.bc", 1, false, false}}};
    // The id is echoed byte for byte and not looked up.
    const std::string profile = "not a profile \xC3\xA9";
    // The worker function is called directly, so it has finished when the call returns. The job
    // holds only a pointer to the helper, which must therefore stay alive until then.
    run_cookie_sites_thread({app.shared, *app.app, &fake.helper, profile});
    EXPECT_EQ(app.cookie_load().dump(),
              R"({"profile":"not a profile é","revision":18446744073709551615,"sites":[)"
                  R"({"cookies":3,"host":"b.bc","includesSubdomains":true,"sensitive":true},)"
                  R"({"cookies":0,"host":"a.bc","includesSubdomains":false,"sensitive":false},)"
                  R"({"cookies":1,"host":"b.bc","includesSubdomains":false,"sensitive":false}],)"
                  R"("state":"choosing"})");

    // No sites is a valid listing: the state is still "choosing", with an empty array, and not a
    // failure.
    fake.listing = ImportedSiteList{};
    run_cookie_sites_thread({app.shared, *app.app, &fake.helper, kProfileA});
    EXPECT_EQ(app.cookie_load(), Json::parse(R"({"profile":")" + kProfileA +
                                             R"(","revision":0,"sites":[],"state":"choosing"})"));

    fake.listing = fail(std::string(kSignInsOnMacOnly));
    run_cookie_sites_thread({app.shared, *app.app, &fake.helper, kProfileB});
    EXPECT_EQ(app.cookie_load(), sign_in_load_failed(kProfileB, kSignInsOnMacOnly));
    // One call for each run, so a failed listing is not tried again, and the unusual id reached
    // the helper unchanged.
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{"list " + profile, "list " + kProfileA,
                                                      "list " + kProfileB}));
}

// ---- the confirmation ----

struct ConfirmationCase {
    std::string what;
    // Runs after the confirmations are recorded and the job is built, but before the worker, so a
    // row can change the clock, the helper's answers or the job.
    std::function<void(test::SignInApp&, test::FakeLoginHelper&, CookieConfirmationJob&)> arrange;
    std::string message;                // published; empty: nothing published
    std::vector<std::string> calls;     // of the helper, after the listing
    std::vector<std::string> left;      // profiles of the confirmations left, in order
};

// The worker takes the confirmation out, checks its age, lists the sites again, compares the
// revision, checks the sensitive sites and only then reads cookies. The recorded helper calls show
// how far each row got.
TEST(CookieConfirmation, TakesItsConfirmationOnceAndChecksItBeforeReading) {
    const std::string list_b = "list " + kProfileB;
    // The reading is asked for with the confirmed revision, 5, and the chosen hosts in the order
    // in which they were recorded.
    const std::string read_b = "read " + kProfileB + " 5 a.bc s1.bc s2.bc";
    const std::string other = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";
    const auto at = [](std::uint64_t ms) {
        // The time is captured by copy, because the parameter no longer exists when the row's
        // function is called.
        return [ms](test::SignInApp& app, test::FakeLoginHelper&, CookieConfirmationJob&) {
            app.now_ms = ms;
        };
    };
    // A confirmation recorded at 1000 is valid while the clock is below 1000 + kConfirmationMs: at
    // exactly that time it has expired, one millisecond earlier it is accepted. Apart from the
    // unknown id, each row loses profile B's confirmation whatever the outcome, so a failed
    // attempt cannot be repeated with the same id.
    const std::vector<ConfirmationCase> cases = {
        {"an id nobody recorded",
         [](test::SignInApp&, test::FakeLoginHelper&, CookieConfirmationJob& job) {
             // Matches none of the recorded ids. The worker must go by the id and not by the
             // profile, so B's confirmation stays and the helper is not called.
             job.id = std::string(32, '0');
         },
         std::string(kConfirmAgain), {}, {kProfileA, kProfileB, other}},
        {"expires equals now", at(1000 + kConfirmationMs), std::string(kConfirmationExpired), {},
         {kProfileA, other}},
        {"expires one millisecond after now", at(1000 + kConfirmationMs - 1), "",
         {list_b, read_b}, {kProfileA, other}},
        {"a listed revision above",
         [](test::SignInApp&, test::FakeLoginHelper& fake, CookieConfirmationJob&) {
             fake.listing->revision = 6;
         },
         std::string(kSignInsChanged), {list_b}, {kProfileA, other}},
        {"a listed revision below",
         [](test::SignInApp&, test::FakeLoginHelper& fake, CookieConfirmationJob&) {
             // A lower revision is refused just as a higher one is: the check is for equality, not
             // for age.
             fake.listing->revision = 4;
         },
         std::string(kSignInsChanged), {list_b}, {kProfileA, other}},
        {"the second chosen sensitive site unconfirmed",
         [](test::SignInApp&, test::FakeLoginHelper& fake, CookieConfirmationJob& job) {
             // Now s1.bc and s2.bc are both sensitive and chosen, but only s1.bc is confirmed. The
             // extra zz.bc neither helps nor gets a complaint of its own.
             fake.listing->sites[2].sensitive = true;
             job.confirmed = {"s1.bc", "zz.bc"};
         },
         std::string(kConfirmSensitiveSites), {list_b}, {kProfileA, other}},
        {"a confirmation differing in letter case",
         [](test::SignInApp&, test::FakeLoginHelper&, CookieConfirmationJob& job) {
             // Confirmed names are compared exactly, so S1.bc does not confirm s1.bc.
             job.confirmed = {"S1.bc"};
         },
         std::string(kConfirmSensitiveSites), {list_b}, {kProfileA, other}},
        {"nothing sensitive chosen and nothing confirmed",
         [](test::SignInApp&, test::FakeLoginHelper& fake, CookieConfirmationJob& job) {
             // Takes away the only sensitive site among the chosen ones. The x.bc added below is
             // sensitive but not chosen, so it needs no confirmation and the empty list passes.
             fake.listing->sites[1].sensitive = false;
             fake.listing->sites.push_back({"x.bc", 1, false, true});  // listed, not chosen
             job.confirmed = {};
         },
         "", {list_b, read_b}, {kProfileA, other}},
        {"the second listing fails",
         [](test::SignInApp&, test::FakeLoginHelper& fake, CookieConfirmationJob&) {
             fake.listing = fail(std::string(kSignInsOnMacOnly));
         },
         std::string(kSignInsOnMacOnly), {list_b}, {kProfileA, other}},
        {"the reading fails",
         [](test::SignInApp&, test::FakeLoginHelper& fake, CookieConfirmationJob&) {
             // The listing still succeeds, so the failure comes from the reading alone and both
             // helper calls are expected.
             fake.cookies = [] { return fail(std::string(kNoImportedSignIns)); };
         },
         std::string(kNoImportedSignIns), {list_b, read_b}, {kProfileA, other}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::SignInApp app;
        test::FakeLoginHelper fake;
        // Revision 5 matches the confirmations recorded below, and s1.bc is the one sensitive
        // site. Together with the job's confirmed s1.bc this passes every check, so a row's
        // failure comes from what the row changed.
        fake.listing = ImportedSiteList{5, {{"a.bc", 1, false, false},
                                            {"s1.bc", 1, false, true},
                                            {"s2.bc", 1, false, false}}};
        std::string id;
        {
            // Released at the end of the block, because the worker needs the same list to take its
            // confirmation.
            auto pending = app.model().pending_confirmations.lock();
            // Recorded at 1000 ms, between two others.
            ASSERT_TRUE(record_site_confirmation(*pending, kProfileA, 5, {"a.bc"}, 1000));
            // Placed between the other two, so the list left over shows that just this entry was
            // removed and that the others kept their order.
            id = record_site_confirmation(*pending, kProfileB, 5, {"a.bc", "s1.bc", "s2.bc"},
                                          1000)
                     .value();
            ASSERT_TRUE(record_site_confirmation(*pending, other, 5, {"a.bc"}, 1000));
        }
        CookieConfirmationJob job{app.shared, *app.app, &fake.helper, id, kProfileB, {"s1.bc"}};
        c.arrange(app, fake, job);
        run_cookie_confirmation_thread(std::move(job));

        // A successful run publishes nothing at this point, as the cookies go on to the main
        // thread, so the expected state is null.
        const Json expected = c.message.empty() ? Json() : sign_in_load_failed(kProfileB, c.message);
        EXPECT_EQ(app.cookie_load(), expected);
        EXPECT_EQ(fake.calls(), c.calls);
        std::vector<std::string> left;
        for (const auto& record : *app.model().pending_confirmations.lock()) {
            left.push_back(record.profile);
        }
        EXPECT_EQ(left, c.left);
    }
}

// An id is used up in two ways here: a newer recording for the same profile displaces it, or a
// worker takes it.
TEST(CookieConfirmation, OneIdServesOneWorkerAndARecordingForTheProfileDisplacesIt) {
    test::SignInApp app;
    test::FakeLoginHelper fake;
    fake.listing = ImportedSiteList{0, {}};
    // Locks and releases the list on every call, so the worker can take the lock afterwards. The
    // time comes from the app's clock, which keeps the confirmation from having expired.
    const auto record = [&] {
        auto pending = app.model().pending_confirmations.lock();
        return record_site_confirmation(*pending, kProfileA, 0, {"a.bc"}, app.model().clock.now())
            .value();
    };
    const std::string first = record();
    const std::string second = record();  // replaces the first before its worker ran
    // The displaced id ends before the helper is asked: the calls compared further down hold one
    // listing and one reading, both made for the second id.
    run_cookie_confirmation_thread({app.shared, *app.app, &fake.helper, first, kProfileA, {}});
    EXPECT_EQ(app.cookie_load(), sign_in_load_failed(kProfileA, kConfirmAgain));
    run_cookie_confirmation_thread({app.shared, *app.app, &fake.helper, second, kProfileA, {}});
    EXPECT_EQ(app.cookie_load(), sign_in_load_failed(kProfileA, kConfirmAgain));  // unchanged
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{"list " + kProfileA,
                                                      "read " + kProfileA + " 0 a.bc"}));
    // The same id again.
    publish_browser_slot(*app.app, *app.shared, Json());
    // The state was emptied just before, so the message found now comes from this run and is not
    // left over from the first.
    run_cookie_confirmation_thread({app.shared, *app.app, &fake.helper, second, kProfileA, {}});
    EXPECT_EQ(app.cookie_load(), sign_in_load_failed(kProfileA, kConfirmAgain));
    // Still two calls: the repeated id stopped before the listing.
    EXPECT_EQ(fake.calls().size(), 2u);
}

// Values of distinct lengths tell the cookies apart in the release record.
std::vector<ImportedCookie> mixed_cookies() {
    // The chosen site is a.bc. One leading dot is ignored and the rest must match exactly, so
    // "..a.bc" still has a dot too many and "x.a.bc" is another host. In this order the values are
    // 1, 2, 3 and 4 bytes long.
    std::vector<ImportedCookie> cookies;
    cookies.push_back(test::cookie(".a.bc", "k"));       // kept (one dot ignored)
    cookies.push_back(test::cookie("..a.bc", "dd"));     // dropped
    cookies.push_back(test::cookie("x.a.bc", "ddd"));    // dropped: a subdomain
    cookies.push_back(test::cookie("a.bc", "kkkk"));     // kept
    return cookies;
}

// Runs the same reading twice: once the kept cookies reach the main thread, once the post is
// refused and they must be wiped without ever being delivered.
TEST(CookieConfirmation, KeepsTheChosenSitesAndWipesEveryValueItLetsGo) {
    for (const bool loop_runs : {true, false}) {
        SCOPED_TRACE(loop_runs ? "delivered on the main thread" : "post refused");
        test::SignInApp app;
        test::FakeLoginHelper fake;
        fake.listing = ImportedSiteList{0, {}};
        fake.cookies = [] { return mixed_cookies(); };
        std::string id;
        {
            auto pending = app.model().pending_confirmations.lock();
            id = record_site_confirmation(*pending, kProfileA, 0, {"a.bc"}, 0).value();
        }
        // Ended before the worker runs, so its attempt to post the cookies is the one that gets
        // refused.
        if (!loop_runs) app.end_loop();
        std::thread::id main;
        // Notes which thread runs posted work, for the comparison with the threads that released
        // the kept values.
        if (loop_runs) app.backend->on_main([&] { main = std::this_thread::get_id(); });

        // Has to exist before the worker starts, or the values dropped while filtering would be
        // released unrecorded.
        test::ReleasedSecrets secrets;
        run_cookie_confirmation_thread({app.shared, *app.app, &fake.helper, id, kProfileA, {}});
        // The delivery waits in the loop until this call, so the kept values are released here and
        // not inside the worker.
        if (loop_runs) app.backend->run_until_idle();

        const auto released = secrets.taken();
        std::vector<std::size_t> sizes;
        for (const auto& r : released) {
            sizes.push_back(r.size);
            // Each value must be overwritten before its memory is given back, whether it was
            // filtered out, delivered or refused.
            EXPECT_TRUE(r.wiped) << r.size;
        }
        // The dropped values go first, while the worker filters.
        EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 3, 1, 4}));
        // Guards the two indexes below; a wrong count has already been reported by the comparison
        // above.
        if (loop_runs && released.size() == 4) {
            // Entries 2 and 3 are the kept values, of 1 and 4 bytes. They must be released by the
            // thread that runs posted work, after delivery.
            EXPECT_EQ(released[2].thread, main);
            EXPECT_EQ(released[3].thread, main);
        }
        EXPECT_TRUE(app.cookie_load().is_null());  // nothing follows "loading"
    }
}

// ---- clearing on request ----

SignInRecord record_of(std::string browser) {
    SignInRecord record;
    record.browser = std::move(browser);
    record.browser_id = "chrome";
    record.cookies = 3;
    return record;
}

// Both profiles have a record but only A is paired, so B serves the tests as the profile whose
// sign-ins were never paired.
BrowserSettings two_records() {
    BrowserSettings settings;
    settings.sign_ins = {{kProfileA, record_of("Chrome")}, {kProfileB, record_of("Firefox")}};
    settings.profile_store = {{kProfileA, "store-a"}};
    return settings;
}

// The helper goes first. When it fails, the records stay, nothing is saved and a failure is
// published; when it succeeds, or when there is none, the records go and the state is saved.
TEST(ClearSignIns, RemovesRecordsOnlyWhenTheHelperClearedAndPublishesOnTheMainThread) {
    struct Case {
        std::string what;
        bool with_helper;
        // An empty value is success, so a row without a helper also counts as one in the check of
        // the saved state.
        Status helper_answer;
        bool all;
        std::vector<std::string> calls;
        std::vector<std::string> records_left;
        std::string published;
    };
    const std::string cleared_a =
        R"({"all":false,"profile":")" + kProfileA + R"(","state":"cleared"})";
    const std::vector<Case> cases = {
        {"no helper, one profile", false, {}, false, {}, {kProfileB}, cleared_a},
        {"helper clears, one profile", true, {}, false, {"clear " + kProfileA}, {kProfileB},
         cleared_a},
        {"helper clears, every profile", true, {}, true, {"clear (all)"}, {},
         R"({"all":true,"profile":null,"state":"cleared"})"},
        {"no helper, every profile", false, {}, true, {}, {},
         R"({"all":true,"profile":null,"state":"cleared"})"},
        {"helper fails", true, fail(std::string(kSignInsOnMacOnly)), true, {"clear (all)"},
         {kProfileA, kProfileB},
         R"({"message":"The browser's website data was cleared, but the imported sign-ins )"
         R"(could not be removed: Imported sign-ins are available in Corvane for macOS.",)"
         R"("profile":null,"state":"failed"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::SignInApp app(two_records());
        test::FakeLoginHelper fake;
        fake.cleared = c.helper_answer;
        // For every profile the job lists both ids and carries a null profile to publish; for one
        // profile it lists A and publishes A. The helper then gets a single "clear (all)" call and
        // not one for each id.
        ClearSignInsJob job{*app.app, c.all ? std::vector{kProfileA, kProfileB}
                                            : std::vector{kProfileA},
                            c.all ? Json() : Json(kProfileA), app.shared->model, c.all,
                            c.with_helper ? &fake.helper : nullptr};
        run_clear_sign_ins_thread(std::move(job));

        EXPECT_EQ(app.cookie_load().dump(), c.published);
        EXPECT_EQ(fake.calls(), c.calls);
        std::vector<std::string> left;
        for (const auto& [profile, record] : snapshot_sign_in_records(app.model())) {
            left.push_back(profile);
        }
        EXPECT_EQ(left, c.records_left);
        const auto stored = app.stored();
        if (c.helper_answer) {
            ASSERT_TRUE(stored);
            // The saved file must agree with the records in memory: one record after clearing A,
            // none after clearing every profile.
            EXPECT_EQ(stored->at("signIns").size(), c.records_left.size());
            // The pairing is not the request's to remove.
            EXPECT_TRUE(stored->at("storeProfiles").contains(kProfileA));
        } else {
            // The records are still in memory after a failure, and a save here would suggest a
            // change that did not happen.
            EXPECT_FALSE(stored) << "saved after a failed clear";
        }
    }
}

// Two separate points in one app: a missing record is no error, and an outcome that can no longer
// reach the main thread is dropped without disturbing what was published before.
TEST(ClearSignIns, AProfileWithoutARecordStillSavesAndAnEndedLoopDropsTheOutcome) {
    test::SignInApp app;
    // Profile B has no record in this app. The worker goes through the same steps, so the save and
    // the "cleared" state still follow.
    run_clear_sign_ins_thread({*app.app, {kProfileB}, kProfileB, app.shared->model, false, nullptr});
    EXPECT_TRUE(app.stored());
    EXPECT_EQ(app.cookie_load().at("state"), "cleared");

    // Published and drained while the loop still runs, so "clearing" is certain to be in place
    // before the loop ends.
    publish_browser_slot(*app.app, *app.shared, Json{{"state", "clearing"}});
    app.backend->run_until_idle();
    app.end_loop();
    run_clear_sign_ins_thread({*app.app, {kProfileB}, kProfileB, app.shared->model, false, nullptr});
    // Read straight from the shared slot, as the loop is over. The second outcome never arrived,
    // so "clearing" is unchanged.
    EXPECT_EQ(*app.shared->cookie_load.lock(), (Json{{"state", "clearing"}}));
}

// ---- clearing after a deletion ----

TEST(ClearDeletedProfile, RemovesThePairingAndTheRecordWhateverTheHelperSays) {
    struct Case {
        std::string what;
        std::string profile;
        bool with_helper;
        Status helper_answer;
        std::vector<std::string> calls;
        std::string error_output;
    };
    // Unlike a clear on request, a failing helper does not save the record here: the profile is
    // gone already, so the failure is only written to stderr. The unpaired row has a failing
    // helper too, and its empty output shows that it was not asked.
    const std::vector<Case> cases = {
        {"paired, the helper fails", kProfileA, true, fail(std::string(kSignInsOnMacOnly)),
         {"clear " + kProfileA},
         "[corvane-desktop] a removed browser profile's sign-ins could not be cleared: "
         "Imported sign-ins are available in Corvane for macOS.\n"},
        {"paired, the helper clears", kProfileA, true, {}, {"clear " + kProfileA}, ""},
        {"paired, no helper", kProfileA, false, {}, {}, ""},
        {"unpaired: the helper is not asked", kProfileB, true,
         fail(std::string(kSignInsOnMacOnly)), {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::SignInApp app(two_records());
        test::FakeLoginHelper fake;
        fake.cleared = c.helper_answer;
        // Answers from the live model, so the worker must ask it before forgetting the pairing.
        // The other way round, profile A would look unpaired and the expected "clear" call would
        // be missing.
        fake.helper.store_lookup = [&](std::string_view profile) {
            return get_settings_map_value(app.model(), profile);
        };
        testing::internal::CaptureStderr();
        run_clear_profile_signins_thread(
            {c.profile, app.shared->model, c.with_helper ? &fake.helper : nullptr});
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error_output);
        EXPECT_EQ(fake.calls(), c.calls);
        EXPECT_FALSE(get_settings_map_value(app.model(), c.profile));
        EXPECT_FALSE(snapshot_sign_in_records(app.model()).contains(c.profile));
        const auto stored = app.stored();
        ASSERT_TRUE(stored);
        EXPECT_FALSE(stored->at("signIns").contains(c.profile));
        EXPECT_FALSE(stored->at("storeProfiles").contains(c.profile));
        // Two records were there at the start, so exactly one remains: the other profile's must
        // not be touched.
        EXPECT_EQ(stored->at("signIns").size(), 1u);
    }
}

// ---- the import's step thread ----

TEST(ImportStep, PublishesAFailedReadingAndHandsOffWhatItRead) {
    test::SignInApp app;
    LoginImportHelper here;  // this platform's table
    here.store_lookup = [&](std::string_view profile) {
        return get_settings_map_value(app.model(), profile);
    };
    (*app.model().profile_store.lock())[kProfileB] = "store-b";
    // The step receives the whole confirmation instead of an id, so nothing has to be recorded in
    // the pending list first. Revision 3 and a.bc are what the helper call below must show.
    const auto step = [&](const LoginImportHelper& helper, const std::string& profile) {
        PendingConfirmation confirmation{std::string(32, 'a'), profile, 3, {"a.bc"}, 0};
        run_import_step_thread({app.shared, *app.app, std::move(confirmation), profile, &helper});
        return app.cookie_load();
    };
    // The unpaired profile A has nothing imported, while the paired B gets as far as the
    // platform's own refusal.
    EXPECT_EQ(step(here, kProfileA), sign_in_load_failed(kProfileA, kNoImportedSignIns));
    EXPECT_EQ(step(here, kProfileB), sign_in_load_failed(kProfileB, kSignInsOnMacOnly));

    // A reading with nothing of the chosen sites still goes to the main
    // thread, with the dropped values wiped first.
    test::FakeLoginHelper fake;
    // Gives one cookie, for b.bc, while a.bc was chosen, so the filter drops everything that was
    // read.
    fake.cookies = [] {
        std::vector<ImportedCookie> cookies;
        cookies.push_back(test::cookie("b.bc", "xx"));
        return cookies;
    };
    // A known state to compare with: if it is still there after the step, the step published
    // nothing.
    publish_browser_slot(*app.app, *app.shared, Json{{"state", "loading"}});
    // Created before the step so that it sees the dropped value being released.
    test::ReleasedSecrets secrets;
    // An empty result is not a failure at this stage, so "loading" stays.
    EXPECT_EQ(step(fake.helper, kProfileA), (Json{{"state", "loading"}}));
    EXPECT_EQ(fake.calls(), std::vector<std::string>{"read " + kProfileA + " 3 a.bc"});
    ASSERT_EQ(secrets.taken().size(), 1u);
    EXPECT_TRUE(secrets.taken()[0].wiped);

    int started = 0;
    // Reports a refused start and never runs the work it is given.
    const platform::StartThread refuse = [&](std::function<void()>) { return false; };
    // Runs the work before returning, so the objects that the input refers to are still alive
    // while the step uses them.
    const platform::StartThread count = [&](std::function<void()> work) {
        ++started;
        work();
        return true;
    };
    PendingConfirmation confirmation{std::string(32, 'b'), kProfileA, 0, {"a.bc"}, 0};
    // One constant input serves both calls, so the refused start must leave its confirmation whole
    // for the next one.
    const ImportStepInput input{app.shared, *app.app, confirmation, kProfileA, &here};
    EXPECT_FALSE(start_import_step_thread_with(input, refuse));
    EXPECT_TRUE(start_import_step_thread_with(input, count));
    EXPECT_EQ(started, 1);
}

}  // namespace
}  // namespace corvane::browser
