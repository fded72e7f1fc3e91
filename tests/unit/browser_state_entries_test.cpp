/*
 * Checks the functions that turn broker and profile data into the entries of the browser's state.
 * Several of them are walkers: the caller holds a cursor into an ordered list, and each call moves
 * it on and returns the next entry, or nothing at the end. Ids in the order list and records in
 * the map can disagree, and the tests seed such gaps on purpose. Another test covers how the
 * current profile is chosen.
 */
#include "browser/model/state_entries.h"

#include <gtest/gtest.h>

#include "browser/broker/limits.h"

namespace corvane::browser {
namespace {

const std::string kA = "0b6f3c1e-8a2d-4f57-9c3e-1d2a3b4c5d6e";
const std::string kB = "7d1e2f3a-4b5c-4d6e-8f70-8192a3b4c5d6";
const std::string kC = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";

BrowserTab tab(std::string id, std::string profile) {
    BrowserTab t;
    t.id = std::move(id);
    t.profile = std::move(profile);
    return t;
}

Lease lease(std::string id, TextSet tabs) {
    Lease l;
    l.id = std::move(id);
    // The prefix gives the tab test a text to search for, so a token that reached the output would
    // be noticed.
    l.token = "secret-" + l.id;
    l.tabs = std::move(tabs);
    return l;
}

struct Fixture {
    Broker broker{broker_limits().limits, 4100};

    Fixture() {
        broker.profiles = {{kA, "Work"}, {kB, "Home"}};
        BrowserTab t1 = tab("t1", kA);
        t1.url = "https://example.com/";
        t1.title = "Example";
        t1.loading = true;
        t1.canGoBack = true;
        t1.state = TabState::suspended;
        // This profile id is not in the broker's list, so the tab's entry keeps the id and gets a
        // null label.
        BrowserTab t2 = tab("t2", "gone-profile");
        t2.blocked = BlockedNavigation{"http://192.168.1.9/", "Approve it first.", std::nullopt};
        t2.state = TabState::stopped;
        BrowserTab t3 = tab("t3", kA);
        t3.blocked = BlockedNavigation{"http://10.0.0.2/", "Approve.", "http://10.0.0.2"};
        t3.canGoForward = true;
        t3.state = TabState::discarded;
        for (BrowserTab* t : {&t1, &t2, &t3}) broker.tabs.emplace(t->id, *t);
        // "missing" has no record in the tab map, so a walk over these four ids has to yield three
        // entries.
        broker.tab_order = {"t1", "missing", "t2", "t3"};
        // Lease order matters: t3 is in both leases and t1 only in the second, which tells "first
        // lease that holds it" from "last lease".
        broker.leases = {lease("lease-1", {"t3"}), lease("lease-2", {"t1", "t3"})};
    }

    std::vector<Json> tabs() const {
        std::vector<Json> out;
        auto cursor = broker.tab_order.cbegin();
        // The cursor is taken by reference and moved past the id returned as well as past ids
        // without a record; the loop ends when nothing is left.
        while (auto next = build_tab_state_json(cursor, broker.tab_order.cend(), broker, broker.profiles)) {
            out.push_back(std::move(*next));
        }
        return out;
    }
};

TEST(StateEntries, TabObjects) {
    const Fixture f;
    const std::vector<Json> tabs = f.tabs();
    ASSERT_EQ(tabs.size(), 3u);  // the id without a record is left out
    // Comparing the whole dump fixes the key order and shows that nothing beyond these members,
    // such as the lease token, is written.
    EXPECT_EQ(tabs[0].dump(),
              R"({"blocked":null,"canGoBack":true,"canGoForward":false,"granted":true,"id":"t1",)"
              R"("loading":true,"owner":"lease-2","profile":{"id":")" + kA +
                  R"(","label":"Work"},"state":"suspended","title":"Example","url":"https://example.com/"})");
    EXPECT_EQ(tabs[1].dump(),
              R"({"blocked":{"message":"Approve it first.","origin":null,"url":"http://192.168.1.9/"},)"
              R"("canGoBack":false,"canGoForward":false,"granted":false,"id":"t2","loading":false,)"
              R"("owner":null,"profile":{"id":"gone-profile","label":null},"state":"stopped",)"
              R"("title":"","url":null})");
    // Held by two leases: the first in lease order is the owner.
    EXPECT_EQ(tabs[2]["owner"], "lease-1");
    EXPECT_EQ(tabs[2]["state"], "discarded");
    EXPECT_EQ(tabs[2]["blocked"]["origin"], "http://10.0.0.2");
    for (const Json& t : tabs) EXPECT_EQ(t.dump().find("secret"), std::string::npos);

    Broker live{broker_limits().limits, 4100};
    // The state is left at its default here, which has to be written as "live".
    live.tabs.emplace("t", tab("t", kA));
    live.tab_order = {"t"};
    auto cursor = live.tab_order.cbegin();
    EXPECT_EQ((*build_tab_state_json(cursor, live.tab_order.cend(), live, {}))["state"], "live");
    // The first call used up the only id, so the same cursor now gives nothing.
    EXPECT_EQ(build_tab_state_json(cursor, live.tab_order.cend(), live, {}), std::nullopt);
}

TEST(StateEntries, SignInObjectsFollowTheProfileList) {
    const std::vector<BrowserProfile> profiles = {{kA, "Work"}, {kB, "Home"}, {kC, "Spare"}};
    // The walk follows the profile list and looks up records by id. The spare profile has no
    // record and "removed-profile" is not listed, so only kB gives an entry.
    const std::map<std::string, SignInRecord> records = {
        {kB, {"Firefox", "firefox", "Personal", "abc.default", 1700000000000, 12, 345}},
        {"removed-profile", {"Chrome", "chrome", "P", "k", 1, 1, 1}},
    };
    std::vector<Json> out;
    auto cursor = profiles.cbegin();
    while (auto next = next_sign_in_json(cursor, profiles.cend(), records)) out.push_back(*next);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].dump(),
              R"({"at":1700000000000,"browser":"Firefox","browserId":"firefox","cookies":345,)"
              R"("profile":")" + kB +
                  R"(","profileLabel":"Home","sites":12,"sourceProfile":"Personal",)"
                  R"("sourceProfileKey":"abc.default"})");
}

TEST(StateEntries, CurrentProfile) {
    const struct {
        const char* name;
        std::vector<BrowserProfile> profiles;
        std::optional<std::string> active;
        // The pair holds the profile's id and its label.
        std::optional<std::pair<std::string, std::string>> expected;
    } cases[] = {
        {"no active tab", {{kA, "Work"}, {kB, "Home"}}, std::nullopt, std::pair{kA, std::string("Work")}},
        {"active tab's profile", {{kA, "Work"}, {kB, "Home"}}, "tb", std::pair{kB, std::string("Home")}},
        {"closed active tab", {{kA, "Work"}, {kB, "Home"}}, "closed", std::pair{kA, std::string("Work")}},
        {"vanished profile", {{kA, "Work"}}, "tb", std::pair{kB, std::string("Default")}},
        {"nothing", {}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Broker broker{broker_limits().limits, 4100};
        broker.profiles = c.profiles;
        // The broker has this one tab in every case, on kB, even where kB is not among the
        // profiles.
        broker.tabs.emplace("tb", tab("tb", kB));
        broker.tab_order = {"tb"};
        broker.active_tab = c.active;
        BrowserModel model(std::nullopt, std::move(broker), BrowserSettings{}, false);
        // Without an open active tab the first profile is used. With one, the tab's own profile id
        // wins even when it is no longer listed, and the label then becomes "Default". With
        // neither tab nor profiles there is no answer.
        EXPECT_EQ(get_current_profile(model), c.expected);
    }
}

TEST(StateEntries, TabsOfOneProfile) {
    std::map<std::string, BrowserTab, std::less<>> tabs;
    for (auto [id, profile] : {std::pair{"t1", kA}, {"t2", kB}, {"t3", kA}}) {
        tabs.emplace(id, tab(id, profile));
    }
    const std::vector<std::string> order = {"t1", "ghost", "t2", "t3"};
    const auto walk = [&](const std::map<std::string, BrowserTab, std::less<>>& map, std::string_view profile) {
        std::vector<std::string> out;
        auto cursor = order.cbegin();
        while (auto next = next_tab_in_profile(cursor, order.cend(), map, profile)) out.push_back(*next);
        return out;
    };
    EXPECT_EQ(walk(tabs, kA), (std::vector<std::string>{"t1", "t3"}));
    EXPECT_EQ(walk(tabs, kB), (std::vector<std::string>{"t2"}));
    // An eight-character prefix of kA matches no tab, so a shortened id cannot stand in for the
    // full one.
    EXPECT_TRUE(walk(tabs, kA.substr(0, 8)).empty());  // byte-wise equal only
    EXPECT_TRUE(walk({}, kA).empty());
}

}  // namespace
}  // namespace corvane::browser
