/*
 * Checks how a host name is reduced to the site key it belongs to, and how imported cookies are
 * filtered by a set of such keys. The first part is a table whose results are fed back in. The
 * cookie tests share a fixture that installs a process-wide release hook, which notes in a
 * file-level list how freed secret buffers looked, so wiping can be checked after the filter has
 * run.
 */
#include "browser/site_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace corvane::browser {
namespace {

TEST(SiteKeys, NormalizeTable) {
    const std::string l63(63, 'a');
    // 63 + 1 + 63 + 1 + 63 + 1 + 61 = 253 bytes.
    const std::string h253 = l63 + "." + l63 + "." + l63 + "." + std::string(61, 'b');
    // An empty optional means the host yields no key. Usually the last two labels are the key, but
    // "x.a.co.bc" keeps three, "a.co.bc", while "x.a.co.bcd" and "x.a.xy.bc" keep two: both the
    // short last label and the label before it matter.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"Shop.A.BC", "a.bc"},
        {"a.bc.", "a.bc"},
        {"a.bc...", "a.bc"},
        {"bc", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {".a.bc", std::nullopt},
        {"a..bc", std::nullopt},
        {" a.bc", std::nullopt},
        {"x.a.co.bc", "a.co.bc"},
        {"co.bc", "co.bc"},
        {"x.a.co.bcd", "co.bcd"},
        {"x.a.xy.bc", "xy.bc"},
        {"x.a.OR.BC", "a.or.bc"},
        {"10.0.0.1", std::nullopt},
        {"1.2", std::nullopt},
        {"1.2.a", "2.a"},
        {"[::1]", std::nullopt},
        {"a_b.bc", std::nullopt},
        {"-a.bc", std::nullopt},
        {"a-.bc", std::nullopt},
        {"a--b.bc", "a--b.bc"},
        {"a.bc:80", std::nullopt},
        {l63 + ".bc", l63 + ".bc"},
        {std::string(64, 'a') + ".bc", std::nullopt},
        {h253, l63 + "." + std::string(61, 'b')},
        {h253 + "...", l63 + "." + std::string(61, 'b')},
        {"c" + h253, std::nullopt},
        {"caf\xC3\xA9.bc", std::nullopt},
        {"xn--caf-dma.bc", "xn--caf-dma.bc"},
        // A key of digits alone is never made: it would not read back.
        {"b.0.1", std::nullopt},
        {"A.B.0.1.", std::nullopt},
        {"x.1.2.3", std::nullopt},
        {"b.0.a1", "0.a1"},
        {"9.co.uk", "9.co.uk"},
        {"x.1.xn--p1ai", "1.xn--p1ai"},
    };
    for (const auto& [host, key] : cases) {
        EXPECT_EQ(normalize_site_host(host), key) << host;
        // Every key made reads back as itself.
        if (const auto made = normalize_site_host(host)) {
            EXPECT_EQ(normalize_site_host(*made), made) << host;
        }
    }
}

// What the release hook saw: for each freed buffer, its size and whether
// every byte was zero by then.
struct Release {
    std::size_t size;
    bool zeroed;
};
std::vector<Release> releases;

void record_release(const char* bytes, std::size_t size) {
    // The bytes must be examined here, during the call, because the buffer is about to be freed;
    // only the size and the finding are kept. An empty buffer would count as zeroed.
    releases.push_back({size, std::all_of(bytes, bytes + size, [](char c) { return c == 0; })});
}

class CookieFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        releases.clear();
        set_secret_release_hook(record_release);
    }
    // The hook is global, so it has to be removed or later tests would go on writing to the list.
    void TearDown() override { set_secret_release_hook(nullptr); }

    static ImportedCookie cookie(std::string domain, std::string_view value) {
        ImportedCookie c;
        c.domain = std::move(domain);
        c.name = "sid";
        c.value = SecretBytes(value);
        return c;
    }
};

TEST_F(CookieFilterTest, KeepsChosenDomainsInOrderAndWipesTheRest) {
    std::vector<ImportedCookie> cookies;
    // Matching is exact apart from one leading dot: ".a.bc" and "a.bc" match the key "a.bc", while
    // the subdomain, the upper-case form and the double dot do not.
    cookies.push_back(cookie("x.a.bc", "dropped-one"));
    cookies.push_back(cookie(".a.bc", "kept-one"));
    cookies.push_back(cookie("A.BC", "dropped-two!"));
    cookies.push_back(cookie("a.bc", "kept-two"));
    cookies.push_back(cookie("..a.bc", "dropped-three"));
    cookies.push_back(cookie("d.ef", "kept-three"));
    cookies.back().secure = true;

    auto result = keep_cookies_for_sites(std::move(cookies), {"a.bc", "d.ef"});
    ASSERT_EQ(result.kept.size(), 3u);
    EXPECT_EQ(result.dropped, 3u);
    EXPECT_EQ(result.kept[0].domain, ".a.bc");
    EXPECT_EQ(result.kept[0].value.view(), "kept-one");
    EXPECT_EQ(result.kept[1].value.view(), "kept-two");
    EXPECT_EQ(result.kept[2].value.view(), "kept-three");
    EXPECT_TRUE(result.kept[2].secure);
    EXPECT_EQ(result.kept[2].name, "sid");

    // Each dropped value was released once, zeroed over its whole length.
    ASSERT_EQ(releases.size(), 3u);
    std::vector<std::size_t> sizes;
    for (const Release& r : releases) {
        EXPECT_TRUE(r.zeroed);
        sizes.push_back(r.size);
    }
    std::sort(sizes.begin(), sizes.end());
    // The lengths identify the dropped values: "dropped-one" is 11 bytes, "dropped-two!" 12 and
    // "dropped-three" 13. Sorting makes the check independent of the order of release.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{11, 12, 13}));

    // Destroying the kept cookies releases their three values too, so the list grows from 3 to 6.
    result.kept.clear();
    ASSERT_EQ(releases.size(), 6u);
    EXPECT_TRUE(std::all_of(releases.begin(), releases.end(), [](auto& r) { return r.zeroed; }));
}

TEST_F(CookieFilterTest, EmptyListOrEmptySet) {
    auto none = keep_cookies_for_sites({}, {"a.bc"});
    EXPECT_TRUE(none.kept.empty());
    EXPECT_EQ(none.dropped, 0u);

    std::vector<ImportedCookie> cookies;
    cookies.push_back(cookie("a.bc", "one"));
    cookies.push_back(cookie("a.bc", "two"));
    // An empty set of sites means that nothing is kept, not that there is no filter.
    auto all_dropped = keep_cookies_for_sites(std::move(cookies), {});
    EXPECT_TRUE(all_dropped.kept.empty());
    EXPECT_EQ(all_dropped.dropped, 2u);
    ASSERT_EQ(releases.size(), 2u);
    EXPECT_TRUE(releases[0].zeroed && releases[1].zeroed);
}

}  // namespace
}  // namespace corvane::browser
