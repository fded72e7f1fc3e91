/*
 * Exercises the broker's free functions on a Broker held in memory and checks the state they
 * leave: tabs, leases, requests, actions, activity and the revision counter. The usual path opens
 * tabs, places a request directly in the broker, allows it to obtain a lease, queues actions under
 * that lease, then ends the lease or closes a tab and compares what changed. Time is a plain
 * millisecond number passed to each call, and random bytes come from a script, so expiry and ids
 * are under the test's control. Grants depend on agent_control being on, and the serializing
 * functions at the end read the same state back as JSON.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <regex>

#include "browser/broker/activity.h"
#include "browser/broker/broker.h"
#include "browser/broker/control_records.h"
#include "browser/broker/leases.h"
#include "browser/broker/tabs.h"
#include "common/text.h"

namespace corvane::browser {
namespace {

using Texts = std::vector<std::string>;

constexpr std::uint16_t kViewerPort = 4100;
// The lowercase letters matter: the renaming test upper-cases this id and expects it not to be
// found.
const std::string kProfileA = "0b6f3c1e-8a2d-4f57-9c3e-1d2a3b4c5d6e";
const std::string kProfileB = "7d1e2f3a-4b5c-4d6e-8f70-8192a3b4c5d6";

// The limits come from the protocol record, while the tests write the figures they expect as
// literals. A changed limit there has to be matched here.
BrokerLimitValues embedded_limits() {
    // The static initializer runs once, so the record is loaded for the first fixture and copied
    // for later ones.
    static const BrokerLimitValues values = [] {
        auto record = load_broker_limits_from(protocol_json());
        EXPECT_TRUE(record);
        return record->limits;
    }();
    return values;
}

// Random bytes the test controls: queued fills first (a byte value per call),
// then a counter, so that every token differs.
struct ScriptedRandom {
    // One value fills the whole buffer of a call. A queued 0x0A therefore turns a six-byte id into
    // 0a0a0a0a0a0a.
    std::deque<unsigned char> fills;
    // Incremented before use, so the first value handed out is 0x11. Being a single byte, it
    // repeats after 256 calls.
    unsigned char counter = 0x10;

    // The returned function captures this, so the object has to outlive each call made through it.
    // The fixture keeps it alive in a member.
    RandomSource source() {
        return [this](void* buffer, std::size_t size) {
            // The counter advances even when a queued value replaces it, so the bytes after a
            // queued run depend on how many calls came before.
            unsigned char value = ++counter;
            if (!fills.empty()) {
                value = fills.front();
                fills.pop_front();
            }
            std::memset(buffer, value, size);
        };
    }
};

// Gives each test a fresh broker with two profiles, no tabs and agent control off, plus helpers
// that record a failure but let the test go on.
struct BrokerFixture : testing::Test {
    Broker broker{embedded_limits(), kViewerPort};
    std::shared_ptr<ScriptedRandom> random = std::make_shared<ScriptedRandom>();

    BrokerFixture() {
        // Installed before anything else touches the broker, so that ids and tokens are drawn from
        // the script from the start.
        broker.random_bytes = random->source();
        EXPECT_TRUE(add_browser_profile(broker, kProfileA, "Work"));
        EXPECT_TRUE(add_browser_profile(broker, kProfileB, "Home"));
    }

    std::string open(const std::string& profile = kProfileA,
                     std::optional<std::string> opener = std::nullopt, std::uint64_t now = 0) {
        auto id = open_tab(broker, profile, std::move(opener), now);
        // The message is evaluated only when the check fails, so error() is not touched on a
        // successful result.
        EXPECT_TRUE(id) << id.error().message;
        return id.value_or("");
    }

    // Adds a request directly to the broker's list, without passing through any check on asking.
    // Its state keeps the default, pending. The default expiry of 1000000 lies past the 900000 at
    // which a lease granted at time 0 ends, so tests can outlive a lease without losing their
    // requests. Use the returned reference before adding another request.
    ControlRequest& request(const std::string& id, const std::string& agent,
                            Texts sites = {}, std::optional<std::string> tab = std::nullopt,
                            std::uint64_t expires_at = 1'000'000) {
        ControlRequest r;
        r.id = id;
        // These four values reappear in the serialized records as id, name, harness and session.
        r.agent = {agent, "Agent " + agent, "harness", "session-" + agent};
        r.sites = std::move(sites);
        r.reason = "Look something up";
        r.tab = std::move(tab);
        // Fixed to the first profile whatever tab is asked for. One test relies on this to get a
        // lease whose tab belongs to the other profile.
        r.profile = kProfileA;
        r.expires_at = expires_at;
        broker.requests.push_back(std::move(r));
        return broker.requests.back();
    }

    // Grants a lease to a new request of `agent` and returns its id.
    std::string grant(const std::string& agent, std::optional<std::string> tab = std::nullopt,
                      std::uint64_t now = 0) {
        // Switched on here because a grant is refused without it, and it stays on for the rest of
        // the test.
        broker.agent_control = true;
        request("req-" + agent, agent, {}, std::move(tab));
        // Goes through the real decision, so the sweep, the limits and the token draw all apply.
        // The lease runs until now plus 900000.
        const auto decided = decide_control_request(broker, "req-" + agent, true, now);
        EXPECT_TRUE(decided) << decided.error().message;
        // A new lease is added at the end of the list. If the grant was refused, the check above
        // has already failed and this may be an older lease's id.
        return broker.leases.empty() ? "" : broker.leases.back().id;
    }

    // Places an action directly in the broker with the outcome it should already have. With drop
    // set, a failed action is removed the next time actions are failed; without it, it stays with
    // its error.
    void queue(const std::string& lease, const std::string& tab, ActionOutcome::Kind kind,
               Json request = {{"kind", "click"}}, bool drop = false) {
        broker.actions.push_back({lease, tab, {kind, {}, {}}, std::move(request), drop});
    }
};

// ---- clock ----

TEST(BrokerClock, MillisecondsSinceTheStartAndZeroBefore) {
    using namespace std::chrono;
    // Starting at 100 seconds leaves room to move the reading to before the base.
    const steady_clock::time_point base{seconds(100)};
    steady_clock::time_point reading = base;
    const BrokerClock clock(base, [&] { return reading; });
    EXPECT_EQ(clock.now(), 0u);
    // This is 2999.999 ms, and the fraction is cut off rather than rounded up to 3000.
    reading = base + microseconds(2'999'999);
    EXPECT_EQ(clock.now(), 2999u);
    // A reading before the base must give 0, since a negative difference would become a huge
    // unsigned number.
    reading = base - seconds(5);
    EXPECT_EQ(clock.now(), 0u);
    EXPECT_EQ(clock.base_time(), base);

    // Without a given base the clock takes one reading at construction and keeps it.
    const BrokerClock started([&] { return reading; });
    EXPECT_EQ(started.base_time(), reading);
}

// ---- profiles ----

TEST_F(BrokerFixture, ProfileIdsMustBeCanonicalUuids) {
    // Hex digits of either case are accepted, but the length and the hyphen places are fixed. The
    // last long row has the right length of 36 characters with a hyphen missing and a digit too
    // many, so a length check alone would let it through.
    const struct {
        std::string id;
        bool accepted;
    } cases[] = {
        {"1b4e28ba-2fa1-11d2-883f-0016d3cca427", true},
        {"1B4E28BA-2FA1-11D2-883F-0016D3CCA427", true},
        {"1b4e28ba-2fa1-11d2-883f-0016d3cca42g", false},
        {"1b4e28ba2fa111d2883f0016d3cca427", false},
        {"1b4e28ba-2fa1-11d2-883f-0016d3cca4-7", false},
        {"1b4e28ba-2fa1-11d2-883f-0016d3cca4271", false},
        {"1b4e28ba-2fa111d2-883f-0016d3cca4271", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const auto added = add_browser_profile(broker, c.id, "x");
        EXPECT_EQ(added.has_value(), c.accepted) << c.id;
        if (!added) {
            EXPECT_EQ(added.error(),
                      (BrokerError{"A browser profile needs a UUID.", "invalid_request"}));
        }
    }
    // Both spellings are kept unchanged, as two profiles.
    ASSERT_EQ(broker.profiles.size(), 4u);
    EXPECT_EQ(broker.profiles[2].id, "1b4e28ba-2fa1-11d2-883f-0016d3cca427");
    EXPECT_EQ(broker.profiles[3].id, "1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
}

TEST_F(BrokerFixture, ProfileLimitAndRepeatedIds) {
    // Starts at 2 because the fixture already holds two profiles; fourteen more reach the limit of
    // 16.
    for (int i = 2; i < 16; ++i) {
        char id[40];
        // The number is padded to the twelve digits of the last group, which keeps the id a
        // well-formed UUID of 36 characters.
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
        ASSERT_TRUE(add_browser_profile(broker, id, "p"));
    }
    ASSERT_EQ(broker.profiles.size(), 16u);
    const auto refused = add_browser_profile(broker, "00000000-0000-4000-8000-000000000099", "p");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "The browser profile limit has been reached.");
    EXPECT_EQ(refused.error().code, "invalid_request");
    // A known id is no change even with the list full, and keeps its label.
    EXPECT_TRUE(add_browser_profile(broker, kProfileA, "Other"));
    EXPECT_EQ(broker.profiles.size(), 16u);
    EXPECT_EQ(broker.profiles[0].label, "Work");
    // Still the starting value: adding profiles does not raise the revision.
    EXPECT_EQ(broker.revision, 1u);
}

TEST_F(BrokerFixture, ProfileLabels) {
    // One character in four bytes, which shows that labels are cut by characters: 80 of these take
    // 320 bytes and are kept whole.
    const std::string emoji = "\xF0\x9F\x98\x80";
    std::string eighty_emoji, ninety_emoji;
    for (int i = 0; i < 80; ++i) eighty_emoji += emoji;
    // Holds 82 emoji, two past the limit of 80.
    ninety_emoji = eighty_emoji + emoji + emoji;
    // Adding only cuts the label to 80 characters and keeps blanks, while renaming trims first,
    // cuts next and refuses an empty result. In the last row adding keeps two spaces and 78
    // letters. Renaming drops the spaces, leaving 81 characters, and then cuts the z. The
    // ideographic space (E3 80 80) is trimmed like an ASCII one.
    const struct {
        std::string label;
        std::string added;                  // as add_browser_profile keeps it
        std::optional<std::string> renamed;  // none: refused
    } cases[] = {
        {std::string(100, 'x'), std::string(80, 'x'), std::string(80, 'x')},
        {ninety_emoji, eighty_emoji, eighty_emoji},
        {"   ", "   ", std::nullopt},
        {"", "", std::nullopt},
        {" \xE3\x80\x80 Travel\t", " \xE3\x80\x80 Travel\t", "Travel"},
        {"  " + std::string(80, 'y') + "z", "  " + std::string(78, 'y'), std::string(80, 'y')},
    };
    int n = 0;
    for (const auto& c : cases) {
        char id[40];
        // A new id for each row, since a known id would leave the old label in place.
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++n);
        ASSERT_TRUE(add_browser_profile(broker, id, c.label));
        EXPECT_EQ(broker.profiles.back().label, c.added);
        const auto renamed = rename_browser_profile(broker.profiles, id, c.label);
        if (c.renamed) {
            ASSERT_TRUE(renamed);
            EXPECT_EQ(broker.profiles.back().label, *c.renamed);
        } else {
            ASSERT_FALSE(renamed);
            EXPECT_EQ(renamed.error().message, "Name the browser profile.");
            // A refused rename leaves the stored label as it was.
            EXPECT_EQ(broker.profiles.back().label, c.added);
        }
    }
}

TEST_F(BrokerFixture, RenamingChecksTheLabelBeforeTheProfile) {
    const std::string missing = "ffffffff-ffff-4fff-bfff-ffffffffffff";
    // Both the label and the id are bad here, and the label's error is the one reported.
    EXPECT_EQ(rename_browser_profile(broker.profiles, missing, " ").error().message,
              "Name the browser profile.");
    EXPECT_EQ(rename_browser_profile(broker.profiles, missing, "x").error(),
              (BrokerError{"The browser profile does not exist.", "invalid_request"}));
    // The id is compared byte for byte.
    std::string upper = kProfileA;
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_FALSE(rename_browser_profile(broker.profiles, upper, "x"));
}

TEST(BrokerDownloads, FoundByExactId) {
    std::deque<DownloadRecord> downloads;
    EXPECT_EQ(find_download(downloads, "d1"), nullptr);
    const auto record = [](std::string id, std::string name) {
        DownloadRecord r;
        r.id = std::move(id);
        r.name = std::move(name);
        return r;
    };
    downloads.push_back(record("d1", "first"));
    downloads.push_back(record("D2", "second"));
    // A repeated id after the first one; the lookup must still answer the earlier record.
    downloads.push_back(record("d1", "repeat"));
    ASSERT_NE(find_download(downloads, "d1"), nullptr);
    EXPECT_EQ(find_download(downloads, "d1")->name, "first");
    EXPECT_EQ(find_download(downloads, "d2"), nullptr);
    EXPECT_EQ(find_download(downloads, "D1"), nullptr);
}

// ---- tabs ----

TEST_F(BrokerFixture, OpeningTabs) {
    const std::string first = open(kProfileA, std::nullopt, 7);
    EXPECT_TRUE(std::regex_match(first, std::regex("tab-[0-9a-f]{12}"))) << first;
    const BrowserTab* tab = find_tab_record(broker.tabs, first);
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->profile, kProfileA);
    // A new tab starts out hidden, stamped with the time it was opened.
    EXPECT_EQ(tab->hidden_since, 7u);
    EXPECT_EQ(tab->reset_count, 1u);
    EXPECT_EQ(tab->state, TabState::live);
    EXPECT_FALSE(tab->url);
    // Opening does not select: the active tab changes only through a separate call.
    EXPECT_FALSE(broker.active_tab);

    // Eleven more make twelve in this profile, which is the limit. It counts per profile, so the
    // other profile can still open a tab and the total becomes 13.
    for (int i = 1; i < 12; ++i) open(kProfileA);
    const auto full = open_tab(broker, kProfileA, std::nullopt, 0);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), (BrokerError{"The browser has reached its tab limit. Close a tab first.",
                                          "invalid_request"}));
    EXPECT_TRUE(open_tab(broker, kProfileB, std::nullopt, 0));
    EXPECT_EQ(broker.tab_order.size(), 13u);
    // The order list runs from oldest to newest; closing a tab relies on this to find the latest
    // one left.
    EXPECT_EQ(broker.tab_order.front(), first);
}

TEST_F(BrokerFixture, OpeningInAMissingProfileFailsFirst) {
    const auto opened = open_tab(broker, "ffffffff-ffff-4fff-bfff-ffffffffffff", std::nullopt, 0);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(),
              (BrokerError{"The browser profile does not exist.", "invalid_request"}));
    EXPECT_TRUE(broker.tabs.empty());
}

TEST_F(BrokerFixture, TabIdsThatClashAreDrawnAgain) {
    // The first open takes one 0x0A. The second draws 0x0A again, finds that id in use and draws
    // once more, getting 0xCD.
    random->fills = {0x0A, 0x0A, 0xCD};
    const std::string first = open();
    const std::string second = open();
    EXPECT_EQ(first, "tab-0a0a0a0a0a0a");  // small bytes keep their leading zero
    EXPECT_EQ(second, "tab-cdcdcdcdcdcd");
}

// Through these steps hidden_since is empty only for the active tab while the browser is visible.
// Leaving that state writes the current time, and a stamp already present is not overwritten.
TEST_F(BrokerFixture, SelectingAndVisibilityStampHiddenTimes) {
    const std::string a = open(kProfileA, std::nullopt, 1);
    const std::string b = open(kProfileA, std::nullopt, 2);
    // Hidden browser: the new active tab keeps its time.
    ASSERT_TRUE(select_tab(broker, a, 10));
    EXPECT_EQ(broker.tabs.at(a).hidden_since, 1u);
    // Showing clears the active tab's stamp only.
    set_broker_visibility(broker, true, 20);
    EXPECT_FALSE(broker.tabs.at(a).hidden_since);
    EXPECT_EQ(broker.tabs.at(b).hidden_since, 2u);
    // Visible: selecting b stamps a and clears b.
    ASSERT_TRUE(select_tab(broker, b, 30));
    EXPECT_EQ(broker.tabs.at(a).hidden_since, 30u);
    EXPECT_FALSE(broker.tabs.at(b).hidden_since);
    // Selecting the active tab again in a visible browser leaves it clear.
    ASSERT_TRUE(select_tab(broker, b, 35));
    EXPECT_FALSE(broker.tabs.at(b).hidden_since);
    // Hiding stamps the active tab once; hiding again keeps the first stamp.
    set_broker_visibility(broker, false, 40);
    set_broker_visibility(broker, false, 50);
    EXPECT_EQ(broker.tabs.at(b).hidden_since, 40u);
    EXPECT_EQ(broker.tabs.at(a).hidden_since, 30u);
    // An unknown id changes nothing.
    const auto missing = select_tab(broker, "tab-000000000000", 60);
    // The failed selection must not touch the active tab or its stamp, which the lines below
    // confirm.
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), (BrokerError{"That tab is no longer open.", "tab_unknown"}));
    EXPECT_EQ(broker.active_tab, b);
    EXPECT_EQ(broker.tabs.at(b).hidden_since, 40u);
    EXPECT_FALSE(broker.visible);
}

TEST_F(BrokerFixture, ClosingSettlesTheActiveTab) {
    // Set directly so that a tab that becomes active on a close also loses its hidden stamp.
    broker.visible = true;
    const std::string a = open();
    const std::string b = open();
    const std::string c = open(kProfileA, a);  // opened from a
    const std::string d = open();
    ASSERT_TRUE(select_tab(broker, c, 0));

    // Not active: answers the active tab, which stays.
    EXPECT_EQ(close_tab(broker, b, 5).value(), std::optional<std::string>(c));
    EXPECT_EQ(broker.active_tab, c);
    // Active with its opener open: the opener.
    EXPECT_EQ(close_tab(broker, c, 6).value(), std::optional<std::string>(a));
    EXPECT_EQ(broker.active_tab, a);
    EXPECT_FALSE(broker.tabs.at(a).hidden_since);
    // Active without an opener: the most recently opened tab left.
    EXPECT_EQ(close_tab(broker, a, 7).value(), std::optional<std::string>(d));
    // The outer result is a success and the inner optional is empty: the tab closed and none is
    // left to show.
    EXPECT_EQ(close_tab(broker, d, 8).value(), std::optional<std::string>());
    EXPECT_FALSE(broker.active_tab);
    EXPECT_TRUE(broker.tab_order.empty());

    const auto again = close_tab(broker, d, 9);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "That tab is no longer open.");
}

TEST_F(BrokerFixture, ClosingWithAClosedOpenerFallsBackToTheLastTab) {
    const std::string a = open();
    const std::string b = open(kProfileA, a);
    const std::string c = open();
    ASSERT_TRUE(select_tab(broker, b, 0));
    // Closing a while b is active leaves b pointing at an opener that is no longer open, so the
    // next close has to fall back to c.
    ASSERT_TRUE(close_tab(broker, a, 1));
    EXPECT_EQ(close_tab(broker, b, 2).value(), std::optional<std::string>(c));
    // Without an active tab there is nothing to settle.
    broker.active_tab.reset();
    // A tab that is not active is closed, and the answer is the active tab, which is none here.
    EXPECT_EQ(close_tab(broker, c, 3).value(), std::optional<std::string>());
}

TEST_F(BrokerFixture, ClosingFailsTheTabsActionsAndFreesLeases) {
    const std::string a = open();
    const std::string b = open();
    const std::string lease = grant("one", a);
    // The grant included the requested tab because it was open and not held by another lease.
    ASSERT_EQ(broker.leases.front().tabs, TextSet{a});
    using K = ActionOutcome::Kind;
    // Six actions follow, covering the states on the closing tab and on another one, so that both
    // failing and dropping can be told apart.
    queue(lease, a, K::waiting);
    queue(lease, a, K::running, {}, true);   // fails and is dropped
    queue(lease, a, K::finished);
    queue(lease, b, K::waiting);
    queue(lease, b, K::failed, {}, true);    // another tab's failed action goes too
    queue(lease, b, K::failed, {}, false);
    ASSERT_TRUE(close_tab(broker, a, 0));

    // Two of the six are gone: the running one that failed just now with drop set, and the other
    // tab's earlier failure with drop set. The rest keep their order.
    ASSERT_EQ(broker.actions.size(), 4u);
    EXPECT_EQ(broker.actions[0].outcome.kind, K::failed);
    EXPECT_EQ(broker.actions[0].outcome.error, (BrokerError{"The tab closed.", "page_stopped"}));
    // A finished action keeps its result even though its tab closed.
    EXPECT_EQ(broker.actions[1].outcome.kind, K::finished);
    EXPECT_EQ(broker.actions[2].tab, b);
    EXPECT_EQ(broker.actions[2].outcome.kind, K::waiting);
    EXPECT_EQ(broker.actions[3].outcome.kind, K::failed);
    // The lease outlives its tab and simply holds none.
    ASSERT_EQ(broker.leases.size(), 1u);
    EXPECT_TRUE(broker.leases.front().tabs.empty());
}

// ---- activity ----

TEST_F(BrokerFixture, ActivityIsBoundedAndShownNewestFirst) {
    // Entries are named "0" to "50", one more than the limit of 50, so the oldest is pushed out
    // and "1" becomes the front.
    for (int i = 0; i < 51; ++i) {
        append_activity(broker, static_cast<std::uint64_t>(i), "agent", std::to_string(i), "ended");
    }
    ASSERT_EQ(broker.activity.size(), 50u);
    EXPECT_EQ(broker.activity.front().summary, "1");
    const Json shown = append_activity_json(broker.activity, 100);
    ASSERT_EQ(shown.size(), 50u);
    EXPECT_EQ(shown.front()["summary"], "50");
    EXPECT_EQ(shown.back()["summary"], "1");
    EXPECT_EQ(shown.front()["site"], "");
    // The entry was made at 50 and is shown at 100, so its age is 50. The dumped keys are in
    // alphabetical order.
    EXPECT_EQ(json::dump(shown.front()),
              R"({"agent":"agent","agoMs":50,"outcome":"ended","site":"","summary":"50"})");
    EXPECT_EQ(append_activity_json({}, 0), Json::array());
}

TEST_F(BrokerFixture, ActivitySummariesAndAges) {
    std::string summary;
    for (int i = 0; i < 125; ++i) summary += "a\xC3\xA9";  // 250 characters
    append_activity(broker, 1000, "agent", summary, "granted");
    const std::string& kept = broker.activity.back().summary;
    EXPECT_EQ(text::char_count(kept), 200u);
    // The limit is 200 characters, which is 100 pairs of a one-byte and a two-byte letter, so 300
    // bytes. Cutting by bytes would give another length.
    EXPECT_EQ(kept, summary.substr(0, 300));
    EXPECT_EQ(append_activity_json(broker.activity, 4500)[0]["agoMs"], 3500);
    EXPECT_EQ(append_activity_json(broker.activity, 1000)[0]["agoMs"], 0);
    // A time before the entry gives age 0 instead of wrapping around in unsigned arithmetic.
    EXPECT_EQ(append_activity_json(broker.activity, 10)[0]["agoMs"], 0);
}

// ---- requests and leases ----

TEST(EndedLeases, Merging) {
    const auto r = LeaseEndReason::stopped;
    EXPECT_EQ(merge_ended_leases(std::nullopt, std::nullopt), std::nullopt);
    const EndedLease a{"lease-a", {"x2", "x3"}, r};
    const EndedLease b{"lease-b", {"x1", "x2"}, LeaseEndReason::expired};
    EXPECT_EQ(merge_ended_leases(a, std::nullopt), a);
    EXPECT_EQ(merge_ended_leases(std::nullopt, b), b);
    // The first lease's id and reason are kept, and the tabs become a sorted union: x2, x3 with
    // x1, x2 gives x1, x2, x3, with x2 once.
    EXPECT_EQ(merge_ended_leases(a, b), (EndedLease{"lease-a", {"x1", "x2", "x3"}, r}));
    EXPECT_EQ(merge_ended_leases(EndedLease{"e", {}, r}, EndedLease{"f", {"t"}, r}),
              (EndedLease{"e", {"t"}, r}));
    EXPECT_EQ(merge_ended_leases(EndedLease{"e", {"ab"}, r}, EndedLease{"f", {"a", "ab"}, r}),
              (EndedLease{"e", {"a", "ab"}, r}));
}

TEST_F(BrokerFixture, RequestedTabOnlyWhenOpenAndFree) {
    const std::string a = open();
    const std::string b = open();
    grant("one", a);
    EXPECT_EQ(requested_tab_if_free(broker, std::nullopt), std::nullopt);
    // The tab is open, but the lease granted above holds it.
    EXPECT_EQ(requested_tab_if_free(broker, a), std::nullopt);
    EXPECT_EQ(requested_tab_if_free(broker, "tab-000000000000"), std::nullopt);
    EXPECT_EQ(requested_tab_if_free(broker, b), b);
    // A grant for a held tab or a closed one gets no tab.
    EXPECT_TRUE(broker.leases.back().tabs.contains(a));
    grant("two", a);
    EXPECT_TRUE(broker.leases.back().tabs.empty());
    // A tab that cannot be given does not refuse the grant; the lease starts without one.
    grant("three", "tab-000000000000");
    EXPECT_TRUE(broker.leases.back().tabs.empty());
}

TEST_F(BrokerFixture, AllowingGrantsALease) {
    broker.agent_control = true;
    // The path in the first site is there to show what is kept of it: the approved origin drops
    // it, while the activity summary repeats the site as asked.
    request("r1", "agent-1", {"http://192.168.1.5:8080/x", "https://example.com"});
    ASSERT_TRUE(decide_control_request(broker, "r1", true, 5000));
    ASSERT_EQ(broker.leases.size(), 1u);
    const Lease& lease = broker.leases.front();
    EXPECT_TRUE(std::regex_match(lease.id, std::regex("lease-[0-9a-f]{12}"))) << lease.id;
    // 32 random bytes written as 64 hex digits.
    EXPECT_TRUE(std::regex_match(lease.token, std::regex("[0-9a-f]{64}")));
    // The time of the decision plus 900000 ms, or 15 minutes.
    EXPECT_EQ(lease.expires_at, 5000u + 900000u);
    EXPECT_EQ(broker.revision, 2u);
    // The lease records the revision after its own grant raised it from 1 to 2.
    EXPECT_EQ(lease.revision, 2u);
    EXPECT_EQ(lease.agent.id, "agent-1");
    EXPECT_EQ(lease.profile, kProfileA);
    EXPECT_EQ(broker.requests.front().state, RequestState::granted);
    EXPECT_EQ(broker.requests.front().token, lease.token);
    // Only the http:// site is approved.
    EXPECT_EQ(broker.approved_origins, TextSet{"http://192.168.1.5:8080"});
    ASSERT_EQ(broker.activity.size(), 1u);
    EXPECT_EQ(broker.activity.back(),
              (ActivityEntry{"Agent agent-1", "",
                             "Control granted for http://192.168.1.5:8080/x, https://example.com",
                             "granted", 5000}));
    // Deciding it again finds nothing waiting.
    EXPECT_EQ(decide_control_request(broker, "r1", true, 5000).error(),
              (BrokerError{"That request is no longer waiting.", "request_unknown"}));
}

TEST_F(BrokerFixture, GrantWithoutSitesAndLeaseTimeSaturates) {
    broker.agent_control = true;
    // The latest possible expiry keeps the request itself from being swept at so late a time.
    request("r1", "agent-1", {}, std::nullopt, UINT64_MAX);
    // Adding 900000 to this time would wrap around to 899989 and leave a lease that had already
    // expired, so the sum stops at the maximum.
    ASSERT_TRUE(decide_control_request(broker, "r1", true, UINT64_MAX - 10));
    // With no sites the joined list is empty, and the summary ends in a space.
    EXPECT_EQ(broker.activity.back().summary, "Control granted for ");
    EXPECT_EQ(broker.leases.front().expires_at, UINT64_MAX);
}

TEST_F(BrokerFixture, DenyingChangesOnlyTheRequest) {
    broker.agent_control = true;
    request("r1", "agent-1");
    ASSERT_TRUE(decide_control_request(broker, "r1", false, 0));
    EXPECT_EQ(broker.requests.front().state, RequestState::denied);
    // A denial does not raise the revision, unlike a grant.
    EXPECT_EQ(broker.revision, 1u);
    EXPECT_TRUE(broker.activity.empty());
    EXPECT_TRUE(broker.leases.empty());
}

TEST_F(BrokerFixture, RefusedGrants) {
    const std::string cannot = "The browser cannot take this request now.";
    // Agent control off, even without leases.
    request("r0", "agent-0");
    EXPECT_EQ(decide_control_request(broker, "r0", true, 0).error(),
              (BrokerError{cannot, "busy"}));
    // A refused grant uses up the request: it becomes withdrawn and cannot be decided later.
    EXPECT_EQ(broker.requests.back().state, RequestState::withdrawn);

    // Three leases stay below the limit of four, so the next refusal can only come from the
    // repeated agent.
    for (const char* agent : {"a1", "a2", "a3"}) grant(agent);
    // The same agent again is refused while another one is granted.
    request("again", "a1");
    EXPECT_EQ(decide_control_request(broker, "again", true, 0).error(),
              (BrokerError{cannot, "busy"}));
    EXPECT_EQ(broker.requests.back().state, RequestState::withdrawn);
    grant("a4");
    // The fourth lease reaches the limit, which the next request has to run into.
    ASSERT_EQ(broker.leases.size(), 4u);

    // At the limit: "4 ... 4".
    request("r5", "a5");
    EXPECT_EQ(decide_control_request(broker, "r5", true, 0).error(),
              (BrokerError{"4 agents are using or asking for the built-in browser, which takes 4 "
                           "at a time. Try again later.",
                           "busy"}));
    EXPECT_EQ(broker.requests.back().state, RequestState::withdrawn);
    EXPECT_EQ(decide_control_request(broker, "r5", true, 0).error().message,
              "That request is no longer waiting.");

    // At the limit with agent control off, the plain sentence.
    broker.agent_control = false;
    request("r6", "a6");
    // Agent control is looked at before the count, so the sentence about the limit does not
    // appear.
    EXPECT_EQ(decide_control_request(broker, "r6", true, 0).error().message, cannot);
    // The starting 1 plus four grants. None of the refusals raised it.
    EXPECT_EQ(broker.revision, 5u);
}

TEST_F(BrokerFixture, AllZeroTokenIsUnavailable) {
    broker.agent_control = true;
    request("r1", "agent-1");
    // A single queued value, so the token has to be the first thing a grant draws. If the lease id
    // were drawn first it would take the zero and the token would be an ordinary one.
    random->fills = {0x00};
    EXPECT_EQ(decide_control_request(broker, "r1", true, 0).error(),
              (BrokerError{"The browser could not create a lease.", "unavailable"}));
    EXPECT_EQ(broker.requests.front().state, RequestState::withdrawn);
    EXPECT_FALSE(broker.requests.front().token);
    // The failure comes before any lasting change, so there is no new revision, lease or activity
    // entry.
    EXPECT_EQ(broker.revision, 1u);
    EXPECT_TRUE(broker.leases.empty());
    EXPECT_TRUE(broker.activity.empty());
}

TEST_F(BrokerFixture, SweepsAtExactlyTheExpiryTime) {
    broker.agent_control = true;
    const std::string lease = grant("old", std::nullopt, 0);  // expires at 900000
    // Expires exactly at the time used below, while the next request has one millisecond left.
    // Together they fix the boundary: an expiry equal to now has passed.
    request("due", "late", {}, std::nullopt, 900000);
    request("later", "later", {}, std::nullopt, 900001);

    // A request decided at its expiry time is swept first; the lease at its
    // expiry time ends in the same sweep.
    EXPECT_EQ(decide_control_request(broker, "due", true, 900000).error(),
              (BrokerError{"That request is no longer waiting.", "request_unknown"}));
    // Index 0 is the request behind the lease, which stays in the list once granted.
    EXPECT_EQ(broker.requests[1].state, RequestState::expired);
    EXPECT_EQ(broker.requests[2].state, RequestState::pending);
    EXPECT_TRUE(broker.leases.empty());
    EXPECT_EQ(broker.activity.back().summary, "The browser lease expired. Ask for control again.");
    EXPECT_EQ(broker.activity.back().outcome, "ended");
    ASSERT_EQ(broker.ended_leases.size(), 1u);
    EXPECT_EQ(broker.ended_leases.back().reason, LeaseEndReason::expired);

    // Decided at the same time as the sweep. The lease count is 1 because the old lease is already
    // gone.
    ASSERT_TRUE(decide_control_request(broker, "later", true, 900000));
    EXPECT_EQ(broker.leases.size(), 1u);
}

TEST_F(BrokerFixture, UnknownRequestStillSweepsLeases) {
    // These leases end at 900000 and 900100, so a sweep at 900050 removes only the first.
    grant("a", std::nullopt, 0);
    grant("b", std::nullopt, 100);
    EXPECT_EQ(decide_control_request(broker, "nothing", false, 900050).error().code,
              "request_unknown");
    ASSERT_EQ(broker.leases.size(), 1u);
    EXPECT_EQ(broker.leases.front().agent.id, "b");
}

TEST_F(BrokerFixture, EndingALeaseFailsItsActions) {
    const std::string a = open();
    const std::string b = open();
    const std::string lease = grant("one", a);
    const std::string other = grant("two", b);
    using K = ActionOutcome::Kind;
    queue(lease, a, K::running);
    // An action under the lease on a tab the lease does not hold; it must fail too, as actions are
    // matched by lease here and not by tab.
    queue(lease, b, K::waiting);
    queue(lease, a, K::finished);
    queue(other, b, K::running);
    queue(other, b, K::failed, {}, true);
    const std::uint64_t revision = broker.revision;

    const auto ended = end_lease(broker, lease, LeaseEndReason::takenOver, 77);
    // Tab b is not listed, although one of the lease's waiting actions was aimed at it.
    EXPECT_EQ(ended, (EndedLease{lease, {a}, LeaseEndReason::takenOver}));
    const BrokerError expected{"The person took over the browser.", "lease_revoked"};
    ASSERT_EQ(broker.actions.size(), 4u);  // the other lease's dropped failure is gone
    EXPECT_EQ(broker.actions[0].outcome.error, expected);
    EXPECT_EQ(broker.actions[1].outcome.error, expected);
    // A result that was already there survives the end of the lease.
    EXPECT_EQ(broker.actions[2].outcome.kind, K::finished);
    EXPECT_EQ(broker.actions[3].outcome.kind, K::running);
    EXPECT_EQ(broker.revision, revision + 1);
    EXPECT_EQ(broker.activity.back(),
              (ActivityEntry{"Agent one", "", expected.message, "ended", 77}));
    // Ending the same lease twice is harmless: the second call answers none and leaves the
    // revision alone.
    EXPECT_EQ(end_lease(broker, lease, LeaseEndReason::stopped, 78), std::nullopt);
    EXPECT_EQ(broker.revision, revision + 1);
}

TEST_F(BrokerFixture, EndedLeaseTokensKeepTheLastSixteen) {
    std::vector<std::string> tokens;
    for (int i = 0; i < 17; ++i) {
        // The same agent and request id are used each round. That works because the previous lease
        // has ended and the decision looks for a request that is still waiting.
        grant("agent");
        tokens.push_back(broker.leases.back().token);
        ASSERT_TRUE(end_lease(broker, broker.leases.back().id, LeaseEndReason::stopped, 0));
    }
    ASSERT_EQ(broker.ended_leases.size(), 16u);
    // Seventeen leases ended and sixteen are kept, so the first token has dropped out and the
    // second is now the oldest.
    EXPECT_EQ(broker.ended_leases.front().token, tokens[1]);
    EXPECT_EQ(broker.ended_leases.back().token, tokens[16]);
}

TEST_F(BrokerFixture, LeaseEndReasons) {
    const struct {
        LeaseEndReason reason;
        const char* message;
        const char* code;
    } cases[] = {
        {LeaseEndReason::stopped, "The person stopped the agent in the browser.", "lease_revoked"},
        {LeaseEndReason::takenOver, "The person took over the browser.", "lease_revoked"},
        {LeaseEndReason::navigatedByPerson, "The person took over the browser.", "lease_revoked"},
        {LeaseEndReason::expired, "The browser lease expired. Ask for control again.",
         "lease_expired"},
        {LeaseEndReason::agentControlOff, "The person turned off agent control of the browser.",
         "lease_revoked"},
        {LeaseEndReason::profileCleared, "The person cleared the browser profile.",
         "lease_revoked"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lease_end_error(c.reason), (BrokerError{c.message, c.code}));
    }
}

TEST_F(BrokerFixture, EndingAllLeasesFoldsTheOutcomes) {
    const std::string a = open(), b = open(), c = open();
    // The leases take their tabs in a different order from the one in which they were opened, so
    // the sorted result cannot come from grant order.
    const std::string first = grant("one", c);
    const std::string second = grant("two", a);
    const std::string third = grant("three", b);
    using K = ActionOutcome::Kind;
    queue(first, c, K::running);
    queue(second, a, K::running);
    queue(third, b, K::running);
    // A second running action on c, to show that the folded result lists a tab once.
    queue(third, c, K::running);
    const auto ended = end_all_leases(broker, LeaseEndReason::agentControlOff, 0);
    Texts sorted{a, b, c};
    std::ranges::sort(sorted);
    // Folding keeps the first lease's id and gathers the tabs of all three.
    EXPECT_EQ(ended, (EndedLease{first, sorted, LeaseEndReason::agentControlOff}));
    EXPECT_TRUE(broker.leases.empty());
    EXPECT_EQ(end_all_leases(broker, LeaseEndReason::stopped, 0), std::nullopt);
}

// The flag chooses between stopping (true) and taking over (false), and the ended lease's reason
// shows which was used. Only stopping without a lease id touches the waiting requests.
TEST_F(BrokerFixture, StopAndTakeOver) {
    const std::string a = open();
    const std::string lease = grant("one", a);
    grant("two");
    request("waiting", "three");

    // stop with a lease id leaves waiting requests.
    ASSERT_TRUE(stop_agent_control(broker, true, lease, 0));
    EXPECT_EQ(broker.requests.back().state, RequestState::pending);
    EXPECT_EQ(broker.ended_leases.back().reason, LeaseEndReason::stopped);
    // An unknown lease id is no change.
    EXPECT_EQ(stop_agent_control(broker, false, "lease-000000000000", 0), std::nullopt);
    EXPECT_EQ(broker.leases.size(), 1u);
    // stop without one denies the waiting requests and ends every lease.
    ASSERT_TRUE(stop_agent_control(broker, true, std::nullopt, 0));
    EXPECT_EQ(broker.requests.back().state, RequestState::denied);
    EXPECT_TRUE(broker.leases.empty());
}

TEST_F(BrokerFixture, TakeOverWithoutALeaseId) {
    const std::string a = open(), b = open();
    ASSERT_TRUE(select_tab(broker, b, 0));
    // This lease has no tab, which matters later when it is the only one left.
    grant("one");
    grant("two", a);
    // Two leases, neither on the active tab: nothing happens.
    EXPECT_EQ(stop_agent_control(broker, false, std::nullopt, 0), std::nullopt);
    EXPECT_EQ(broker.leases.size(), 2u);
    // The lease on the active tab is chosen.
    const std::string on_b = grant("three", b);
    const auto ended = stop_agent_control(broker, false, std::nullopt, 0);
    ASSERT_TRUE(ended);
    // The newest lease is also the one on the active tab here; the refusal above shows that the
    // tab is what decides.
    EXPECT_EQ(ended->lease, on_b);
    EXPECT_EQ(ended->reason, LeaseEndReason::takenOver);
    // One lease left after ending another: it goes even without a tab.
    ASSERT_TRUE(end_lease(broker, broker.leases.back().id, LeaseEndReason::stopped, 0));
    // Ending the last in the list removed the one on tab a, leaving the lease without a tab.
    ASSERT_EQ(broker.leases.size(), 1u);
    EXPECT_TRUE(broker.leases.front().tabs.empty());
    EXPECT_TRUE(stop_agent_control(broker, false, std::nullopt, 0));
    EXPECT_TRUE(broker.leases.empty());
    // revoke_all_leases_now with take-over leaves requests alone.
    request("waiting", "four");
    grant("five");
    EXPECT_TRUE(revoke_all_leases_now(broker, false, 0));
    // The grant of the fifth agent added its own request last, so the waiting one is second from
    // the end.
    EXPECT_EQ(broker.requests[broker.requests.size() - 2].state, RequestState::pending);
    EXPECT_EQ(broker.ended_leases.back().reason, LeaseEndReason::takenOver);
}

TEST_F(BrokerFixture, EndingTheLeasesOfAProfile) {
    const std::string a1 = open(kProfileA), a2 = open(kProfileA), b1 = open(kProfileB);
    // The lease's own profile is A but its tab is B's.
    const std::string on_b = grant("one", b1);
    // Guards the setup: the lease must carry profile A, or surviving the call below would prove
    // nothing.
    ASSERT_EQ(broker.leases.back().profile, kProfileA);
    const std::string first = grant("two", a2);
    const std::string second = grant("three", a1);
    using K = ActionOutcome::Kind;
    queue(first, a2, K::running);
    queue(second, a1, K::running);
    queue(second, a2, K::running);
    // Taken after the grants, which raise the revision themselves.
    const std::uint64_t revision = broker.revision;

    const auto ended = end_profile_leases(broker, kProfileA, 9);
    ASSERT_TRUE(ended);
    Texts tabs{a1, a2};
    std::ranges::sort(tabs);
    // Both leases are folded into one result under the first one's id, as when all leases end.
    EXPECT_EQ(*ended, (EndedLease{first, tabs, LeaseEndReason::profileCleared}));
    ASSERT_EQ(broker.leases.size(), 1u);
    EXPECT_EQ(broker.leases.front().id, on_b);
    // One for each of the two ended leases and one for the call itself.
    EXPECT_EQ(broker.revision, revision + 3);
    // Each tab of the profile goes from 1 to 2 and stays open; the other profile's tab is
    // untouched.
    EXPECT_EQ(broker.tabs.at(a1).reset_count, 2u);
    EXPECT_EQ(broker.tabs.at(a2).reset_count, 2u);
    EXPECT_EQ(broker.tabs.at(b1).reset_count, 1u);
    EXPECT_EQ(broker.tabs.size(), 3u);
    EXPECT_EQ(broker.tab_order.size(), 3u);

    // No leases left on A: none, yet the revision still rises.
    const auto again = end_profile_leases(broker, kProfileA, 10);
    // A success that holds none, which is different from the failure for an unknown profile below.
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, std::nullopt);
    EXPECT_EQ(broker.revision, revision + 4);

    const auto missing = end_profile_leases(broker, "ffffffff-ffff-4fff-bfff-ffffffffffff", 0);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              (BrokerError{"The browser profile does not exist.", "invalid_request"}));
    EXPECT_EQ(broker.revision, revision + 4);
}

// ---- records for the controls ----

TEST_F(BrokerFixture, LeaseRecord) {
    const std::string a = open(), b = open();
    grant("one", std::nullopt, 0);
    Lease& lease = broker.leases.back();
    // Given in reverse, since the record must list the tabs sorted. The sites below keep their
    // order and their repeats.
    lease.tabs = {b, a};
    lease.sites = {"https://b.example", "https://a.example", "https://b.example"};
    // The lease id does not match on purpose: the action shown is found through the lease's tabs.
    broker.actions.push_back({"other", b, {ActionOutcome::Kind::running, {}, {}},
                              {{"kind", "navigate"}}, false});
    broker.actions.push_back({"other", a, {ActionOutcome::Kind::running, {}, {}},
                              Json::array({"click"}), false});
    // The time is 5000 past the lease's end at 900000, so the remaining time is shown as 0.
    const std::string text = json::dump(serialize_broker_lease(broker, lease, 905000));
    const std::string expected =
        R"({"action":"act","agent":{"harness":"harness","id":"one","name":"Agent one",)"
        R"("session":"session-one"},"answeredBy":null,"expiresInMs":0,"lease":")" +
        lease.id + R"(","profile":{"id":")" + kProfileA +
        R"(","label":"Work"},"sites":["https://b.example","https://a.example",)"
        R"("https://b.example"],"tabs":[")" + std::min(a, b) + R"(",")" + std::max(a, b) +
        R"("]})";
    EXPECT_EQ(text, expected);
    // The token must not appear anywhere in the record that goes to the controls.
    EXPECT_EQ(text.find(lease.token), std::string::npos);
    EXPECT_EQ(serialize_broker_lease(broker, lease, 1000)["expiresInMs"], 899000);
}

TEST_F(BrokerFixture, LeaseActionNamesTheRunningKind) {
    const std::string a = open();
    const std::string lease = grant("one", a);
    using K = ActionOutcome::Kind;
    // Serializes again at each call, so changes made to the actions and the lease in between are
    // seen.
    const auto action = [&] { return serialize_broker_lease(broker, broker.leases[0], 0)["action"]; };
    queue(lease, a, K::waiting);
    queue(lease, a, K::finished);
    queue(lease, a, K::failed);
    // Waiting, finished and failed actions do not count as something the agent is doing.
    EXPECT_EQ(action(), nullptr);
    queue(lease, a, K::running, {{"kind", "scroll"}});
    EXPECT_EQ(action(), "scroll");
    // A kind that is not a string cannot be shown, so the general word "act" stands in for it.
    broker.actions.back().request = {{"kind", 3}};
    EXPECT_EQ(action(), "act");
    broker.leases[0].tabs.clear();
    // The running action still carries this lease's id, but without tabs the lease has nothing to
    // match it by.
    EXPECT_EQ(action(), nullptr);
}

TEST_F(BrokerFixture, RequestRecord) {
    ControlRequest& r = request("req-1", "one", {"https://example.com"}, std::nullopt, 5000);
    r.token = "f00dfeedf00dfeedf00dfeedf00dfeedf00dfeedf00dfeedf00dfeedf00dfeed";
    // No such profile exists in the broker, so the record shows null instead of failing.
    r.profile = "ffffffff-ffff-4fff-bfff-ffffffffffff";
    const std::string text = json::dump(serialize_control_request(broker.profiles, r, 1000));
    EXPECT_EQ(text,
              R"({"agent":{"harness":"harness","id":"one","name":"Agent one","session":)"
              R"("session-one"},"expiresInMs":4000,"id":"req-1","profile":null,)"
              R"("reason":"Look something up","sites":["https://example.com"],"tab":null})");
    // The token was set above only to prove that it stays out of the record.
    EXPECT_EQ(text.find(*r.token), std::string::npos);
    r.tab = "tab-1";
    // Shown 1000 past the expiry, the remaining time stops at 0.
    EXPECT_EQ(serialize_control_request(broker.profiles, r, 6000)["expiresInMs"], 0);
    EXPECT_EQ(serialize_control_request(broker.profiles, r, 6000)["tab"], "tab-1");
}

TEST_F(BrokerFixture, ProfileReferences) {
    EXPECT_EQ(profile_ref_json(broker.profiles, std::nullopt), nullptr);
    // An id that is not in the list gives the same null as no id at all.
    EXPECT_EQ(profile_ref_json(broker.profiles, "gone"), nullptr);
    EXPECT_EQ(profile_ref_json(broker.profiles, kProfileB),
              (Json{{"id", kProfileB}, {"label", "Home"}}));
}

TEST_F(BrokerFixture, AgentLeaseShown) {
    EXPECT_EQ(serialize_agent_lease(broker, 0), nullptr);
    const std::string a = open();
    const std::string on_a = grant("one", a);
    const std::string last = grant("two");
    // With no active tab, the most recently granted lease is the one shown.
    EXPECT_EQ(serialize_agent_lease(broker, 0)["lease"], last);
    ASSERT_TRUE(select_tab(broker, a, 0));
    // Once a tab is active, the lease holding it goes before the newer one.
    EXPECT_EQ(serialize_agent_lease(broker, 0)["lease"], on_a);
}

}  // namespace
}  // namespace corvane::browser
