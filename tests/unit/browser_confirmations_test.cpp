/*
 * Tests which host names count as sites and how a user's choice of sites is kept as a pending
 * confirmation. Each recording test owns a plain vector and passes its own clock value in
 * milliseconds, so expiry is tested without waiting. One call both checks the hosts and updates
 * the vector: a valid choice yields a new id, a refused one yields an error text and leaves the
 * vector as it was.
 */
#include <gtest/gtest.h>

#include <regex>

#include "browser/broker/confirmations.h"

namespace corvane::browser {
namespace {

const std::string kChoose = "Choose at least one site.";

TEST(SiteConfirmations, SiteHosts) {
    // The limits are 63 bytes a label and 253 a host. Appending "a" to host253 makes its last
    // label only 62 bytes long, so that case fails on the total alone. Four numeric labels are
    // refused as an IPv4 address, while two or five pass as names.
    const std::string label63(63, 'a');
    // 253 bytes: three labels of 63 and one of 61, joined by dots.
    const std::string host253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    ASSERT_EQ(host253.size(), 253u);
    const struct {
        std::string host;
        bool valid;
    } cases[] = {
        {"example.com", true},
        {"a-b.example.co.uk", true},
        {"123.456", true},
        {"1.2.3.4.5", true},
        {label63 + ".com", true},
        {host253, true},
        {host253 + "a", false},
        {std::string(64, 'a') + ".com", false},
        {"localhost", false},
        {"1.2.3.4", false},
        {"::1", false},
        {"fe80::1", false},
        {"Example.com", false},
        {"example.com.", false},
        {".example.com", false},
        {"a..com", false},
        {"-a.com", false},
        {"a-.com", false},
        {"ex_ample.com", false},
        {"\xC3\xA9t\xC3\xA9.fr", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_site_host(c.host), c.valid) << c.host;
    }
}

TEST(SiteConfirmations, RecordingSortsAndReplaces) {
    std::vector<PendingConfirmation> pending;
    const auto first = record_site_confirmation(pending, "profile-a", 3,
                                                {"b.example", "a.example", "b.example"}, 1000);
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(std::regex_match(*first, std::regex("[0-9a-f]{32}")));
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].id, *first);
    EXPECT_EQ(pending[0].profile, "profile-a");
    EXPECT_EQ(pending[0].revision, 3u);
    EXPECT_EQ(pending[0].sites, (TextSet{"a.example", "b.example"}));
    // The lifetime is 120000 ms: 1000 + 120000 = 121000.
    EXPECT_EQ(pending[0].expires_at, 121000u);

    const auto other = record_site_confirmation(pending, "profile-b", 1, {"c.example"}, 2000);
    ASSERT_TRUE(other);
    EXPECT_NE(*other, *first);
    ASSERT_EQ(pending.size(), 2u);
    // A newer confirmation of the same profile replaces the older one.
    const auto again = record_site_confirmation(pending, "profile-a", 4, {"d.example"}, 3000);
    ASSERT_TRUE(again);
    ASSERT_EQ(pending.size(), 2u);
    // The replaced entry is removed and its successor appended, so profile-b moves to the front.
    EXPECT_EQ(pending[0].id, *other);
    EXPECT_EQ(pending[1].id, *again);
}

TEST(SiteConfirmations, ExpiryAtNotAfter) {
    std::vector<PendingConfirmation> pending;
    const std::uint64_t t = 5000;
    ASSERT_TRUE(record_site_confirmation(pending, "a", 1, {"a.example"}, t));
    // Profile a expires at 5000 + 120000 = 125000. This call comes at 124999, one millisecond
    // earlier, so both entries stay.
    ASSERT_TRUE(record_site_confirmation(pending, "b", 1, {"b.example"}, t + 119999));
    EXPECT_EQ(pending.size(), 2u);
    // A failing call prunes nothing, however late.
    EXPECT_EQ(record_site_confirmation(pending, "c", 1, {"Bad.example"}, t + 500000).error(),
              kChoose);
    EXPECT_EQ(record_site_confirmation(pending, "c", 1, {}, t + 500000).error(), kChoose);
    EXPECT_EQ(pending.size(), 2u);
    // At exactly 125000 profile a is already expired and is dropped. Profile b lasts until 244999.
    ASSERT_TRUE(record_site_confirmation(pending, "c", 1, {"c.example"}, t + 120000));
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].profile, "b");
    EXPECT_EQ(pending[1].profile, "c");
}

TEST(SiteConfirmations, OneBadHostRefusesTheChoice) {
    std::vector<PendingConfirmation> pending;
    // The valid host is not kept on its own, since a partial choice would differ from what was
    // confirmed.
    EXPECT_EQ(record_site_confirmation(pending, "a", 1, {"good.example", "localhost"}, 0).error(),
              kChoose);
    EXPECT_TRUE(pending.empty());
}

}  // namespace
}  // namespace corvane::browser
