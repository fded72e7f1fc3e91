/*
 * Tests the browser's shared model: its settings fields, each behind a lock, the broker state, the
 * change counter with its listeners, and saving to a settings file. Setters change a field in
 * memory and then save, and a save gathers the settings from both the model and the broker before
 * writing the file. The tests therefore watch two things, the value in the model and whether a
 * file appeared. Tests without a path cover access alone, and failing file calls are passed in to
 * show that a change outlives a save that did not succeed.
 */
#include "browser/model/shared.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "browser/broker/limits.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace corvane::browser {
namespace {

namespace fs = std::filesystem;

const std::string kProfile = "0b6f3c1e-8a2d-4f57-9c3e-1d2a3b4c5d6e";

// Builds a model around a broker that already has one profile. That profile comes from the broker
// and not from the settings argument, which is why gathered settings list it even when the
// settings passed in do not.
std::shared_ptr<BrowserModel> make_model(std::optional<fs::path> path,
                                         const BrowserSettings& settings = {},
                                         bool save_blocked = false) {
    Broker broker(broker_limits().limits, 4100);
    EXPECT_TRUE(add_browser_profile(broker, kProfile, "Default"));
    return std::make_shared<BrowserModel>(std::move(path), std::move(broker), settings,
                                          save_blocked);
}

// GoogleTest builds a new fixture for each test, so each starts with its own directory and no
// settings file.
class BrowserModelTest : public testing::Test {
protected:
    test::TempDir dir_;
    // The browser folder does not exist at first, so the first save has to create it.
    fs::path path_ = dir_.path / "browser" / "settings.json";

    // The placeholder text lets a search in a missing file fail as an ordinary mismatch.
    std::string file() const { return platform::read_file(path_).value_or("<missing>"); }
    bool written() const { return fs::exists(path_); }
    // Removing the file makes written() answer for the next call alone: if the file is back, that
    // call saved.
    void forget_file() { fs::remove(path_); }
};

TEST_F(BrowserModelTest, FlagSettersSaveOnlyOnAChange) {
    auto model = make_model(path_);
    // Docking and ad blocking are both on by default, so these two calls change nothing and must
    // not write.
    set_browser_docked(*model, true);
    set_ad_blocking_enabled(*model, true);
    EXPECT_FALSE(written());

    set_browser_docked(*model, false);
    EXPECT_FALSE(is_browser_docked(*model));
    EXPECT_NE(file().find(R"("placement": "window")"), std::string::npos);
    forget_file();
    set_ad_blocking_enabled(*model, false);
    EXPECT_NE(file().find(R"("adBlocking": false)"), std::string::npos);
    forget_file();
    // The flag is already off from the previous call, so the removed file must not return.
    set_ad_blocking_enabled(*model, false);
    EXPECT_FALSE(written());
}

TEST_F(BrowserModelTest, SearchEngineIsCheckedAndAlwaysSaved) {
    auto model = make_model(path_);
    // Ids match exactly and in lower case: a differently cased name, an empty one and an unknown
    // one are all refused, leaving the default in place.
    for (const char* id : {"Google", "DuckDuckGo", "", "yahoo"}) {
        EXPECT_EQ(set_search_engine(*model, id).error(), "The browser has no such search engine.")
            << id;
    }
    EXPECT_EQ(get_search_engine_id(*model), "duckduckgo");
    EXPECT_FALSE(written());

    ASSERT_TRUE(set_search_engine(*model, "duckduckgo"));  // the same id is written again
    EXPECT_TRUE(written());
    ASSERT_TRUE(set_search_engine(*model, "ecosia"));
    EXPECT_EQ(get_search_engine_id(*model), "ecosia");
    EXPECT_NE(file().find(R"("searchEngine": "ecosia")"), std::string::npos);
}

// Sites are stored under a shared key, not as given. The setter returns that key whenever one
// exists, even if the list did not change, so its result does not tell whether the site was added.
TEST_F(BrowserModelTest, AdsAllowListKeysLimitAndSnapshots) {
    auto model = make_model(path_);
    // No per-site key: nothing changes and nothing is written.
    for (const char* site : {"12345", "localhost", ""}) {
        EXPECT_EQ(set_ads_allowed_site(*model, site, true), std::nullopt) << site;
    }
    EXPECT_FALSE(written());

    const auto before = snapshot_ads_allowed_sites(*model);
    // Lower-casing, dropping the final dot and cutting subdomains turn all three into example.com,
    // which leaves a single entry.
    for (const char* site : {"News.Example.COM", "example.com.", "a.b.example.com"}) {
        EXPECT_EQ(set_ads_allowed_site(*model, site, true), "example.com") << site;
    }
    // The earlier snapshot is a copy, so it does not see the additions.
    EXPECT_TRUE(before.empty());
    EXPECT_EQ(snapshot_ads_allowed_sites(*model), std::set<std::string>{"example.com"});

    forget_file();
    EXPECT_EQ(set_ads_allowed_site(*model, "absent.org", false), "absent.org");
    EXPECT_TRUE(written());  // written although nothing changed
    EXPECT_EQ(snapshot_ads_allowed_sites(*model).size(), 1u);

    {
        // The inner block ends the lock before the setter below needs the same list.
        auto sites = model->ads_allowed.lock();
        // The list already holds example.com, so the loop adds 499 sites, s0.org to s498.org, and
        // stops at the limit of 500.
        for (int i = 0; sites->size() < 500; ++i) sites->insert("s" + std::to_string(i) + ".org");
    }
    forget_file();
    // With the list full the key still comes back and the file is still written, but the site is
    // not added. Only a snapshot shows the difference.
    EXPECT_EQ(set_ads_allowed_site(*model, "new.org", true), "new.org");
    EXPECT_TRUE(written());
    EXPECT_EQ(snapshot_ads_allowed_sites(*model).size(), 500u);
    EXPECT_FALSE(snapshot_ads_allowed_sites(*model).contains("new.org"));
    // Removing one entry makes room, 500 to 499, so the next addition succeeds.
    set_ads_allowed_site(*model, "example.com", false);
    set_ads_allowed_site(*model, "new.org", true);
    EXPECT_TRUE(snapshot_ads_allowed_sites(*model).contains("new.org"));
}

TEST(BrowserModelAccessors, MapsAndSignInsCopyExactKeys) {
    BrowserSettings settings;
    // One key is a prefix of the other, so a lookup by prefix would be caught.
    settings.profile_store = {{"p", "store-1"}, {"pq", "store-2"}};
    settings.sign_ins["p"] = SignInRecord{"Firefox", "firefox", "Work", "abc", 1, 2, 3};
    auto model = make_model(std::nullopt, settings);
    EXPECT_EQ(get_settings_map_value(*model, "p"), "store-1");
    EXPECT_EQ(get_settings_map_value(*model, "pq"), "store-2");
    EXPECT_EQ(get_settings_map_value(*model, "P"), std::nullopt);
    EXPECT_EQ(get_settings_map_value(*model, ""), std::nullopt);
    auto records = snapshot_sign_in_records(*model);
    // Emptying the model's map afterwards shows that the snapshot shares nothing with it.
    model->sign_ins.lock()->clear();
    EXPECT_EQ(records, settings.sign_ins);
}

// An argument has to be a string of 1 to 4096 bytes. Missing, empty, overlong and mistyped values
// give one message that names the key. As the result borrows from the arguments, they have to
// outlive it.
TEST(BrowserModelAccessors, ControlStringArgument) {
    const std::string max(4096, 'a');
    std::string three_byte;
    // The count of 2000 characters is under the limit and the 6000 bytes are over it, so this
    // value shows that bytes are counted.
    for (int i = 0; i < 2000; ++i) three_byte += "\xE2\x82\xAC";  // 2000 characters, 6000 bytes
    const Json args = {{"tab", "t1"},        {"max", max},       {"over", max + "a"},
                       {"chars", three_byte}, {"empty", ""},     {"null", nullptr},
                       {"flag", true},       {"num", 3},         {"list", {"a"}},
                       {"obj", {{"a", 1}}}};
    EXPECT_EQ(get_control_string_arg(args, "tab"), "t1");
    EXPECT_EQ(get_control_string_arg(args, "max")->size(), 4096u);
    // The view points into the arguments: nothing is copied.
    EXPECT_EQ(get_control_string_arg(args, "tab")->data(), args["tab"].get_ref<const std::string&>().data());
    for (const char* key : {"over", "chars", "empty", "null", "flag", "num", "list", "obj", "gone", "Tab"}) {
        EXPECT_EQ(get_control_string_arg(args, key).error(),
                  std::string("The browser's controls sent no ") + key + ".")
            << key;
    }
    // The array form looks like a key and value pair but is no object, so it has no tab.
    for (const Json& other : {Json(nullptr), Json::array({"tab", "t1"}), Json("t1")}) {
        EXPECT_EQ(get_control_string_arg(other, "tab").error(), "The browser's controls sent no tab.");
    }
}

TEST(BrowserModelAccessors, NotifyWrapsWakesAndRunsListenersInOrder) {
    auto model = make_model(std::nullopt);
    // This is the largest 32-bit value, so the next step wraps to 0. Readers may compare the
    // counter for a difference but not for which value is larger.
    model->generation = 4294967295u;
    notify_browser_state_listeners(*model);  // no listener: it still advances
    EXPECT_EQ(model->generation.load(), 0u);

    std::vector<int> calls;
    model->listeners.lock()->push_back([&] { calls.push_back(1); });
    model->listeners.lock()->push_back([&] { calls.push_back(2); });
    // wait(0) returns once the counter is no longer 0. If the notification runs before the thread
    // gets there, it finds 1 and returns at once, so either order of events lets the join finish.
    std::thread waiter([&] { model->generation.wait(0); });
    notify_browser_state_listeners(*model);
    waiter.join();
    EXPECT_EQ(model->generation.load(), 1u);
    // Listeners have run by the time the call returns, in the order they were added.
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
}

// A lock marked as broken still hands out its data, so a failure while one was held does not make
// the settings unusable.
TEST(BrowserModelAccessors, BrokenLocksAreUsedWithTheirData) {
    auto model = make_model(std::nullopt);
    // Each guard is a temporary released at the end of its statement, so the calls below can take
    // the same locks.
    model->search_engine.lock().mark_broken();
    model->docked.lock().mark_broken();
    lock_broker_state(*model).mark_broken();
    ASSERT_TRUE(set_search_engine(*model, "bing"));
    EXPECT_EQ(get_search_engine_id(*model), "bing");
    set_browser_docked(*model, false);
    EXPECT_FALSE(is_browser_docked(*model));
    EXPECT_EQ(lock_broker_state(*model)->profiles.size(), 1u);
}

// ---- saving ----

TEST_F(BrowserModelTest, GatherTakesEveryGroup) {
    // The values differ from the defaults seen in the other tests where there is one, so a group
    // left out of the gathering would show up in the comparison.
    BrowserSettings settings;
    settings.search_engine = "brave";
    settings.profile_store = {{kProfile, "store"}};
    settings.sign_ins[kProfile] = SignInRecord{"Chrome", "chrome", "P", "k", 5, 6, 7};
    settings.ads_allowed = {"example.com"};
    settings.docked = false;
    settings.sign_in_offer_answered = true;
    settings.ad_blocking = false;
    auto model = make_model(path_, settings);
    // Approved origins live in the broker, so this one is put there directly and not passed with
    // the settings.
    lock_broker_state(*model)->approved_origins.insert("http://192.168.1.2:8080");

    BrowserSettings expected = settings;
    // The two groups held by the broker are added by hand; the rest must come back as they were
    // passed in.
    expected.profiles = {{kProfile, "Default"}};
    expected.approved_origins = {"http://192.168.1.2:8080"};
    EXPECT_EQ(gather_browser_settings(*model), expected);

    save_browser_settings(*model);
    EXPECT_EQ(file(), serialize_settings(expected));
    // The modes give access to the owner alone, for the file as well as for the folder the save
    // created.
    EXPECT_EQ(test::mode_of(path_), 0600u);
    EXPECT_EQ(test::mode_of(path_.parent_path()), 0700u);
}

TEST_F(BrowserModelTest, NothingIsSavedWithoutAPathOrWhileBlocked) {
    auto blocked = make_model(path_, {}, true);
    save_browser_settings(*blocked);
    // The setter still changes the model; only the write is held back.
    set_browser_docked(*blocked, false);
    EXPECT_FALSE(written());
    // A blocked save stops before creating the folder, so nothing at all is left on disk.
    EXPECT_FALSE(fs::exists(path_.parent_path()));

    auto pathless = make_model(std::nullopt);
    // Having no path is a normal state and not a failure, so no line may be printed.
    testing::internal::CaptureStderr();
    save_browser_settings(*pathless);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Fails as the system call does, with -1 and a reason in errno, which the save has to carry into
// its message.
int refuse_mkdir(const char*, mode_t) {
    errno = EACCES;
    return -1;
}
// Fails at the step that puts the new file in place, so the test can check that the old file
// survives.
int refuse_rename(const char*, const char*) {
    errno = EXDEV;
    return -1;
}

TEST_F(BrowserModelTest, AFailedSavePrintsOneLineAndKeepsTheChange) {
    struct Case {
        const char* name;
        platform::FileWriteCalls calls;
        std::string error;
    };
    platform::FileWriteCalls no_folder;
    no_folder.mkdir = &refuse_mkdir;
    platform::FileWriteCalls no_rename;
    no_rename.rename = &refuse_rename;
    const Case cases[] = {
        {"folder", no_folder, std::strerror(EACCES)},
        {"rename", no_rename, std::strerror(EXDEV)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without the folder; if it were left over, the first case might not need
        // mkdir at all.
        fs::remove_all(path_.parent_path());
        auto model = make_model(path_);
        // Only the rename case gets a good file first, so there is old content to protect. In the
        // folder case a save would create the very folder whose creation has to fail.
        if (c.calls.rename == &refuse_rename) {
            save_browser_settings(*model);
            ASSERT_TRUE(written());
        }
        // The engine is then set directly in its field, because set_search_engine would save with
        // the working file calls and alter the file before the failing save runs.
        const std::string before = written() ? file() : "<missing>";
        *model->search_engine.lock() = "google";

        testing::internal::CaptureStderr();
        save_browser_settings(*model, c.calls);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[corvane-desktop] the built-in browser could not save its settings: " +
                      c.error + "\n");
        EXPECT_EQ(get_search_engine_id(*model), "google");
        // The model keeps the new engine while the disk keeps the old content, so the two differ
        // until a later save succeeds.
        EXPECT_EQ(written() ? file() : "<missing>", before);
        if (fs::exists(path_.parent_path())) {
            // A failed rename must not leave a partly finished file beside the settings.
            EXPECT_EQ(test::names_in(path_.parent_path()), std::set<std::string>{"settings.json"});
        }
    }

    // A path without a folder.
    auto model = make_model(fs::path("settings.json"));
    // A bare file name has an empty parent path. The save reports that with a text of its own,
    // since no system call failed.
    testing::internal::CaptureStderr();
    save_browser_settings(*model);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[corvane-desktop] the built-in browser could not save its settings: no settings "
              "folder\n");
}

// Four threads each add 25 sites, 100 in all and well below the limit of 500, so a smaller final
// count can only mean a lost change.
TEST_F(BrowserModelTest, ConcurrentChangesAndSavesLeaveTheLastState) {
    auto model = make_model(path_);
    constexpr int kThreads = 4;
    constexpr int kRounds = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes it while the threads
        // run; the model is shared by reference and outlives them through the joins.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Thread and round are both part of the name, as in t2-7.org, so no two calls add
                // the same site.
                const std::string site = "t" + std::to_string(t) + "-" + std::to_string(i) + ".org";
                set_ads_allowed_site(*model, site, true);
                // Within a thread the value flips every round, so threads keep overwriting each
                // other's flag while saves are under way.
                set_browser_docked(*model, (t + i) % 2 == 0);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Every save gathered after the change it follows, under one save lock:
    // the last file written holds the model's final state.
    EXPECT_EQ(snapshot_ads_allowed_sites(*model).size(), std::size_t{kThreads * kRounds});
    EXPECT_EQ(file(), serialize_settings(gather_browser_settings(*model)));
    EXPECT_EQ(test::names_in(path_.parent_path()), std::set<std::string>{"settings.json"});
}

// ---- the login import helper's cell ----

TEST(BrowserModelAccessors, HelperCellIsSetOnce) {
    auto first = std::make_unique<LoginImportHelper>();
    first->paths.script = "/one/helper.js";
    auto second = std::make_unique<LoginImportHelper>();
    second->paths.script = "/two/helper.js";
    const bool stored = store_login_import_helper(std::move(first));
    // Another test in this process may have stored one already.
    ASSERT_NE(login_import_helper(), nullptr);
    // The path is copied so that it can be compared after the second attempt.
    const fs::path kept = login_import_helper()->paths.script;
    if (stored) {
        EXPECT_EQ(kept, "/one/helper.js");
    }
    // By now the cell is filled in either case, so the second helper is refused and the one in
    // place stays.
    EXPECT_FALSE(store_login_import_helper(std::move(second)));
    EXPECT_EQ(login_import_helper()->paths.script, kept);
}

}  // namespace
}  // namespace corvane::browser
