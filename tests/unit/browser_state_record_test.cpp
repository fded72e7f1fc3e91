// The state record of the browser's own controls, built from seeded models.
#include "browser/model/state_record.h"

#include <gtest/gtest.h>

#include "browser/broker/activity.h"
#include "browser/broker/tabs.h"
#include "support/browser_model.h"

namespace corvane::browser {
namespace {

using test::find_key;
using test::make_browser_shared;

const std::string kA = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
const std::string kB = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
const std::string kC = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";

BrowserSettings profiles(std::vector<std::string> ids) {
    BrowserSettings settings;
    // The label is built from the id's first letter, so kA gives "Label a" and the expected
    // records can be told apart by profile.
    for (auto& id : ids) settings.profiles.push_back({id, "Label " + id.substr(0, 1)});
    return settings;
}

Lease lease(std::string id, std::string token, TextSet tabs) {
    Lease made;
    made.id = std::move(id);
    made.token = std::move(token);
    made.agent = {"agent-1", "Agent", "harness", "session"};
    made.tabs = std::move(tabs);
    made.expires_at = 90'000;
    return made;
}

BrowserTab tab(std::string id, std::string profile, std::optional<std::string> address) {
    BrowserTab made;
    made.id = std::move(id);
    made.profile = std::move(profile);
    made.url = std::move(address);
    return made;
}

void add_tab(Broker& broker, BrowserTab made) {
    // The id is copied into the order list before the tab is moved from. Both containers must be
    // filled: a tab whose id is missing from the order would not be listed.
    broker.tab_order.push_back(made.id);
    broker.tabs.emplace(made.id, std::move(made));
}

TEST(BrowserStateRecord, AnEmptyModelHasEveryMemberInByteOrder) {
    auto shared = make_browser_shared(profiles({kA}), std::nullopt, test::still_clock(5));
    const Json record = build_browser_chrome_state(*shared);

    std::vector<std::string> names;
    // Names are collected in the record's own iteration order, so the comparison below checks
    // order as well as presence; an added, lost or renamed member fails it.
    for (const auto& [name, value] : record.items()) names.push_back(name);
    const std::vector<std::string> expected = {
        "activeTab",      "activity",     "ads",          "agent",          "agentControl",
        "agentSwitch",    "approvedOrigins", "cookieLoad", "downloads",     "importAvailable",
        "importDialog",   "leases",       "maxLeases",    "message",        "placement",
        "profiles",       "request",      "requests",     "revision",       "searchEngine",
        "searchEngines",  "signInOffer",  "signIns",      "signInsAvailable", "supported",
        "tabs",           "visible"};
    EXPECT_EQ(names, expected);
    // The wire form keeps that order, nested objects too.
    EXPECT_EQ(record["ads"].dump(),
              R"({"allowed":[],"allowedHere":false,"blocking":true,"ready":false,"site":null})");

    // These two loops keep apart two kinds of empty: lists are written as [] and single values as
    // null, so a reader can iterate over the lists without a null check.
    for (const char* empty : {"tabs", "leases", "requests", "activity", "downloads", "signIns",
                              "approvedOrigins"}) {
        EXPECT_EQ(record[empty], Json::array()) << empty;
    }
    for (const char* none : {"agent", "request", "activeTab", "cookieLoad", "importDialog",
                             "agentSwitch", "signInOffer"}) {
        EXPECT_TRUE(record[none].is_null()) << none;
    }
    EXPECT_EQ(record["profiles"], Json::parse(R"([{"id":")" + kA + R"(","label":"Label a"}])"));
    EXPECT_EQ(record["supported"], false);
    // The message accompanies "supported" being false in this model.
    EXPECT_EQ(record["message"], "The built-in browser is available in Corvane for macOS.");
    EXPECT_EQ(record["maxLeases"], 4);
    EXPECT_EQ(record["searchEngine"], "duckduckgo");
    EXPECT_EQ(record["searchEngines"].dump(),
              R"([{"id":"duckduckgo","label":"DuckDuckGo"},{"id":"google","label":"Google"},)"
              R"({"id":"bing","label":"Bing"},{"id":"brave","label":"Brave Search"},)"
              R"({"id":"ecosia","label":"Ecosia"}])");
    EXPECT_EQ(record["placement"], "docked");
    EXPECT_EQ(record["importAvailable"], false);
    EXPECT_EQ(record["agentControl"], false);
    EXPECT_EQ(record["visible"], false);

    // The same model gives the same record.
    EXPECT_EQ(build_browser_chrome_state(*shared), record);

    *shared->model->docked.lock() = false;
    // The record is built anew on each call, so the changed docked flag shows at once: false gives
    // "window", true gave "docked".
    EXPECT_EQ(build_browser_chrome_state(*shared)["placement"], "window");
}

TEST(BrowserStateRecord, LeasesRequestsAndTabsCarryNoToken) {
    auto shared = make_browser_shared(profiles({kA, kB}), std::nullopt, test::still_clock(1000));
    {
        // The inner block ends the broker lock before the record is built from the same broker.
        auto broker = lock_broker_state(*shared->model);
        add_tab(*broker, tab("tab-1", kA, "https://example.com/"));
        add_tab(*broker, tab("tab-2", kC, std::nullopt));  // its profile is gone
        // An id without a record is placed between the two real ones, so the record must skip it
        // and still list the tab after it.
        broker->tab_order.insert(broker->tab_order.begin() + 1, "tab-gone");
        broker->tabs.at("tab-1").blocked =
            BlockedNavigation{"https://x.test/", "That is not a web address.", std::nullopt};
        // Both leases hold tab-1. That makes the two ownership rules give different answers: the
        // tab's owner is the first holder, while the agent in charge falls back to the last lease.
        broker->leases.push_back(lease("lease-aaaaaaaaaaaa", "SECRET-TOKEN-A", {"tab-1"}));
        broker->leases.push_back(lease("lease-bbbbbbbbbbbb", "SECRET-TOKEN-B", {"tab-1"}));
        for (auto state : {RequestState::denied, RequestState::pending, RequestState::pending}) {
            ControlRequest request;
            // The number is the queue length before the push, so the denied request becomes
            // "request-0" and the pending ones "request-1" and "request-2".
            request.id = "request-" + std::to_string(broker->requests.size());
            request.token = "SECRET-REQUEST-TOKEN";
            request.expires_at = 3000;
            request.state = state;
            broker->requests.push_back(std::move(request));
        }
        append_activity(*broker, 100, "Agent", "first", "done");
        append_activity(*broker, 200, "Agent", "second", "done");
        broker->approved_origins = {"https://b.test", "http://a.test:8080"};
    }

    // No active tab: the last lease is in charge.
    Json record = build_browser_chrome_state(*shared);
    EXPECT_EQ(find_key(record, "token"), "");
    // Searching the whole text for the shared prefix also finds a lease or request token written
    // under some other key than "token".
    EXPECT_EQ(record.dump().find("SECRET"), std::string::npos);
    EXPECT_EQ(record["agent"], record["leases"][1]);

    ASSERT_EQ(record["tabs"].size(), 2u);
    // The owner is the first lease here although the agent above is the second one. A lease
    // without an active tab to go by does not change who owns a tab.
    EXPECT_EQ(record["tabs"][0].dump(),
              R"({"blocked":{"message":"That is not a web address.","origin":null,)"
              R"("url":"https://x.test/"},"canGoBack":false,"canGoForward":false,)"
              R"("granted":true,"id":"tab-1","loading":false,"owner":"lease-aaaaaaaaaaaa",)"
              R"("profile":{"id":")" + kA + R"(","label":"Label a"},"state":"live",)"
              R"("title":"","url":"https://example.com/"})");
    EXPECT_EQ(record["tabs"][1]["granted"], false);
    EXPECT_TRUE(record["tabs"][1]["owner"].is_null());
    // The tab refers to kC, which is not in the settings, so its label is null and the entry
    // itself stays.
    EXPECT_TRUE(record["tabs"][1]["profile"]["label"].is_null());
    EXPECT_TRUE(record["tabs"][1]["url"].is_null());

    // The pending requests in queue order; the oldest pending one is `request`.
    ASSERT_EQ(record["requests"].size(), 2u);
    EXPECT_EQ(record["requests"][0]["id"], "request-1");
    EXPECT_EQ(record["requests"][1]["id"], "request-2");
    EXPECT_EQ(record["request"], record["requests"][0]);
    // The remaining time is the expiry minus the fixed clock: 3000 - 1000 = 2000.
    EXPECT_EQ(record["requests"][0]["expiresInMs"], 2000);

    ASSERT_EQ(record["activity"].size(), 2u);
    // Activity is listed newest first, so the entry appended last comes at index 0.
    EXPECT_EQ(record["activity"][0]["summary"], "second");
    // The origins come out in byte order, not in the order they were given: after the common
    // "http", ':' sorts before 's'.
    EXPECT_EQ(record["approvedOrigins"], Json({"http://a.test:8080", "https://b.test"}));

    // The active tab held by the first lease puts that one in charge.
    lock_broker_state(*shared->model)->active_tab = "tab-1";
    // The statement above holds the lock only until its semicolon, so the record can be built
    // here. Both leases hold tab-1, and the first in lease order is chosen.
    record = build_browser_chrome_state(*shared);
    EXPECT_EQ(record["agent"]["lease"], "lease-aaaaaaaaaaaa");
    EXPECT_EQ(record["activeTab"], "tab-1");
    // An active tab that no lease holds: the last lease again.
    lock_broker_state(*shared->model)->active_tab = "tab-2";
    EXPECT_EQ(build_browser_chrome_state(*shared)["agent"]["lease"], "lease-bbbbbbbbbbbb");
}

TEST(BrowserStateRecord, DownloadsListTheRingFrontUpToTheLimit) {
    auto shared = make_browser_shared(profiles({kA}));
    {
        auto ring = shared->model->downloads.lock();
        // Twenty-five records are five more than the record lists, which exercises the cut at 20.
        for (int i = 0; i < 25; ++i) {
            DownloadRecord record;
            record.id = "download-" + std::to_string(i);
            record.tab = "tab-1";
            record.name = "file.bin";
            record.path = "/home/person/Downloads/file.bin";
            record.bytes = 1234;
            // The states cycle through the enum's values 0 to 3, so records 1, 2 and 3 have three
            // different states to check below.
            record.state = static_cast<DownloadState>(i % 4);
            // Records are appended at the back, so the front of the ring is "download-0". The
            // record reads from the front, giving 0 to 19 and leaving out 20 to 24.
            ring->push_back(std::move(record));
        }
    }
    const Json downloads = build_browser_chrome_state(*shared)["downloads"];
    ASSERT_EQ(downloads.size(), 20u);
    EXPECT_EQ(downloads[0]["id"], "download-0");
    EXPECT_EQ(downloads[19]["id"], "download-19");
    // The full dump shows that the file's path on disk is not passed on, only its name. Index 3
    // has state 3, written as "cancelled".
    EXPECT_EQ(downloads[3].dump(),
              R"({"bytes":1234,"id":"download-3","name":"file.bin","runsWhenOpened":false,)"
              R"("state":"cancelled","tab":"tab-1"})");
    EXPECT_EQ(downloads[1]["state"], "finished");
    EXPECT_EQ(downloads[2]["state"], "failed");
}

TEST(BrowserStateRecord, TheSignInOfferShowsOnlyWhileNothingSettlesIt) {
    const HelperPaths paths{"/bin/node", "/opt/helper.js", "/h/Library/Application Support",
                            "/h/profiles", "/h/imports"};
    const Json offer = {{"state", "offer"}};
    // Every call builds a fresh model that already holds the offer, then applies one change, so no
    // case sees the effect of another.
    const auto record_with = [&](const std::function<void(BrowserShared&)>& change,
                                 std::optional<HelperPaths> helper) {
        auto shared = make_browser_shared(profiles({kA, kB, kC}), helper);
        *shared->sign_in_offer.lock() = offer;
        change(shared.operator*());
        return build_browser_chrome_state(*shared);
    };
    const auto nothing = [](BrowserShared&) {};

    Json record = record_with(nothing, paths);
    EXPECT_EQ(record["signInOffer"], offer);
    EXPECT_EQ(record["importAvailable"], true);
    EXPECT_EQ(record["signIns"], Json::array());

    // Without helper paths there is nothing to import with, so the offer is hidden although the
    // model still holds it.
    record = record_with(nothing, std::nullopt);
    EXPECT_TRUE(record["signInOffer"].is_null());
    EXPECT_EQ(record["importAvailable"], false);

    struct Case {
        const char* what;
        std::function<void(BrowserShared&)> change;
    };
    // Each entry settles the offer by itself, with the helper present and the other conditions
    // untouched. The order matters in one place: the last entry is used again by index below.
    const Case settled[] = {
        {"put off for this run", [](BrowserShared& s) { s.sign_in_offer_later = true; }},
        {"answered", [](BrowserShared& s) { *s.model->sign_in_offer_answered.lock() = true; }},
        {"a store profile for a listed profile",
         [](BrowserShared& s) { (*s.model->profile_store.lock())[kC] = "store-c"; }},
        {"imported sign-ins",
         [](BrowserShared& s) {
             (*s.model->sign_ins.lock())[kB] = SignInRecord{"Chrome", "chrome", "Person 1",
                                                             "Default", 1700000000000, 3, 42};
         }},
    };
    for (const auto& c : settled) {
        // A settled offer must read as null even though its stored value was never removed.
        EXPECT_TRUE(record_with(c.change, paths)["signInOffer"].is_null()) << c.what;
    }

    // Only the profile with a record is listed, with its label.
    record = record_with(settled[3].change, paths);
    // The label comes from the profile list, not from the sign-in record. The last two numbers of
    // the record are the sites, 3, and the cookies, 42, while the source profile's name and key
    // stay separate members.
    EXPECT_EQ(record["signIns"].dump(),
              R"([{"at":1700000000000,"browser":"Chrome","browserId":"chrome","cookies":42,)"
              R"("profile":")" + kB + R"(","profileLabel":"Label b","sites":3,)"
              R"("sourceProfile":"Person 1","sourceProfileKey":"Default"}])");
    // A store profile of a profile no longer listed does not settle the offer.
    record = record_with([](BrowserShared& s) { (*s.model->profile_store.lock())["gone"] = "x"; },
                         paths);
    // The key "gone" matches none of the three listed profiles, so it is as if no store profile
    // existed.
    EXPECT_EQ(record["signInOffer"], offer);
}

TEST(BrowserStateRecord, TheActiveTabsSiteDecidesAllowedHere) {
    BrowserSettings settings = profiles({kA});
    settings.ads_allowed = {"example.co.uk", "news.test"};
    // Blocking is turned off to show that it is reported separately: "allowedHere" can still be
    // true while "blocking" is false.
    settings.ad_blocking = false;
    auto shared = make_browser_shared(settings);
    const auto ads_for = [&](std::optional<std::string> address) {
        {
            auto broker = lock_broker_state(*shared->model);
            // The map and the order list are both emptied because the id is reused. Inserting
            // "tab-1" into a map that still had it would keep the old address, and the order would
            // list the id twice.
            broker->tabs.clear();
            broker->tab_order.clear();
            add_tab(*broker, tab("tab-1", kA, std::move(address)));
            broker->active_tab = "tab-1";
        }
        return build_browser_chrome_state(*shared)["ads"];
    };
    struct Case {
        std::optional<std::string> address;
        Json site;
        bool allowed_here;
    };
    const Case cases[] = {
        {"https://www.shop.Example.co.uk/basket", "example.co.uk", true},
        {"https://other.test/", "other.test", false},
        {std::nullopt, nullptr, false},
        {"example.co.uk/no-scheme", nullptr, false},
        {"mailto:person@news.test", nullptr, false},
        {"http://[::1]:8080/", nullptr, false},
    };
    for (const auto& c : cases) {
        const Json ads = ads_for(c.address);
        EXPECT_EQ(ads["site"], c.site) << c.address.value_or("(none)");
        EXPECT_EQ(ads["allowedHere"], c.allowed_here) << c.address.value_or("(none)");
        // The list is a setting and stays the same whichever address the tab shows.
        EXPECT_EQ(ads["allowed"], Json({"example.co.uk", "news.test"}));
        EXPECT_EQ(ads["blocking"], false);
    }
    // No active tab: no site.
    lock_broker_state(*shared->model)->active_tab.reset();
    EXPECT_TRUE(build_browser_chrome_state(*shared)["ads"]["site"].is_null());
}

}  // namespace
}  // namespace corvane::browser
