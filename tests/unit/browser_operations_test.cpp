// The small operations the browser's parts share: a tab when none is open,
// handing a tab back to the person, the active tab, an address's host.
#include "browser/model/operations.h"

#include <gtest/gtest.h>

#include "browser/broker/tabs.h"
#include "support/browser_model.h"

namespace corvane::browser {
namespace {

const std::string kA = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
const std::string kB = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";

// Every profile gets the same label, since these tests tell profiles apart by id alone. The ids
// keep their order, and that matters: a tab opened because none is open goes to the first one.
std::shared_ptr<BrowserShared> with_profiles(std::vector<std::string> ids) {
    BrowserSettings settings;
    for (auto& id : ids) settings.profiles.push_back({id, "P"});
    return test::make_browser_shared(settings);
}

TEST(BrowserHelpers, EnsureATabOpensOneOnlyWhenNoneIsOpen) {
    auto none = with_profiles({});
    // A tab has to belong to a profile, so with none the call gives kNoProfile and must leave no
    // tab behind.
    EXPECT_EQ(ensure_browser_tab(*none->model), std::unexpected(std::string(kNoProfile)));
    EXPECT_TRUE(lock_broker_state(*none->model)->tabs.empty());

    auto two = with_profiles({kA, kB});
    ASSERT_TRUE(ensure_browser_tab(*two->model));
    {
        auto broker = lock_broker_state(*two->model);
        ASSERT_EQ(broker->tab_order.size(), 1u);
        const BrowserTab& tab = broker->tabs.at(broker->tab_order[0]);
        EXPECT_EQ(tab.profile, kA);
        EXPECT_FALSE(tab.url);
        EXPECT_EQ(broker->active_tab, tab.id);
        // Two tabs, none active: nothing changes.
        ASSERT_TRUE(open_tab(*broker, kB, std::nullopt, 0));
        // Clearing the active tab by hand leaves two open tabs with none active, which shows that
        // the check is for open tabs and not for an active one.
        broker->active_tab.reset();
    }
    // Read after the setup's own changes, so an equal number below shows that the second call
    // altered nothing.
    const std::uint64_t revision = lock_broker_state(*two->model)->revision;
    ASSERT_TRUE(ensure_browser_tab(*two->model));
    auto broker = lock_broker_state(*two->model);
    EXPECT_EQ(broker->tab_order.size(), 2u);
    EXPECT_FALSE(broker->active_tab);
    EXPECT_EQ(broker->revision, revision);
}

TEST(BrowserHelpers, TakingATabOverEndsOnlyTheFirstLeaseHoldingIt) {
    auto shared = with_profiles({kA});
    ASSERT_TRUE(ensure_browser_tab(*shared->model));
    std::string tab;
    {
        auto broker = lock_broker_state(*shared->model);
        tab = broker->tab_order[0];
        // Both leases hold the same tab, so their order in the vector alone decides which one
        // ends.
        for (const char* id : {"lease-000000000001", "lease-000000000002"}) {
            Lease lease;
            lease.id = id;
            lease.token = std::string("token-") + id;
            lease.tabs = {tab};
            lease.expires_at = 1'000'000;
            broker->leases.push_back(std::move(lease));
        }
    }
    take_over_tab(*shared->model, "tab-that-no-lease-holds");
    EXPECT_EQ(lock_broker_state(*shared->model)->leases.size(), 2u);

    take_over_tab(*shared->model, tab);
    auto broker = lock_broker_state(*shared->model);
    ASSERT_EQ(broker->leases.size(), 1u);
    EXPECT_EQ(broker->leases[0].id, "lease-000000000002");
    // back() needs at least one entry, hence the assert. The ended lease must be recorded with its
    // reason, not just dropped.
    ASSERT_FALSE(broker->ended_leases.empty());
    EXPECT_EQ(broker->ended_leases.back().reason, LeaseEndReason::navigatedByPerson);
}

TEST(BrowserHelpers, ActiveTabNeedsAnActiveTab) {
    auto shared = with_profiles({kA});
    EXPECT_EQ(active_tab_id(*shared), std::unexpected(std::string(kNoTabOpen)));
    {
        auto broker = lock_broker_state(*shared->model);
        ASSERT_TRUE(open_tab(*broker, kA, std::nullopt, 0));
    }
    // open_tab does not make the new tab active by itself, so the answer is the same as with no
    // tab at all.
    EXPECT_EQ(active_tab_id(*shared), std::unexpected(std::string(kNoTabOpen)));
    const std::string id = lock_broker_state(*shared->model)->tab_order[0];
    lock_broker_state(*shared->model)->active_tab = id;
    EXPECT_EQ(active_tab_id(*shared), id);
}

TEST(BrowserHelpers, HostsAsTheAddressWritesThem) {
    struct Case {
        const char* text;
        std::optional<std::string> host;
    };
    // Port, path, query and fragment are dropped and names are lowered in case. Numeric hosts take
    // their usual form: in 0x7f.1 the first part is 127 and the last part, 1, fills the remaining
    // three bytes, giving 127.0.0.1. Addresses without a host still parse but give no value.
    const Case cases[] = {
        {"https://Example.COM:8443/a?b#c", "example.com"},
        {"http://[0:0::1]:8080/", "[::1]"},
        {"http://0x7f.1/", "127.0.0.1"},
        {"mailto:person@example.com", std::nullopt},
        {"file:///etc/hosts", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = parse_url_text(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(url_host_text(std::move(*parsed)), c.host) << c.text;
    }
    for (const char* refused : {"", "example.com/no-scheme", "http://", "https://exa mple.com/"}) {
        EXPECT_FALSE(parse_url_text(refused)) << refused;
    }
    DownloadRecord record;
    EXPECT_FALSE(download_file_path(record));
    record.path = "/home/p/Downloads/a.zip";
    EXPECT_EQ(download_file_path(record), "/home/p/Downloads/a.zip");
}

}  // namespace
}  // namespace corvane::browser
