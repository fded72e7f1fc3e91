// What callers of the URL module rely on: origins, host normalisation,
// query rewriting and form encoding, and safety on hostile input.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "url/form_urlencoded.h"
#include "url/origin.h"
#include "url/url.h"

namespace {

namespace url = corvane::url;

url::Url must_parse(std::string_view text) {
    auto parsed = url::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(url::Url{});
}

TEST(UrlOrigin, SameOriginTable) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"http://example.com/", "http://example.com:80/a?b#c", true},
        {"https://example.com", "https://example.com:443/x", true},
        {"ws://example.com", "ws://example.com:80", true},
        {"http://example.com/", "https://example.com/", false},
        {"http://example.com/", "ws://example.com/", false},
        {"http://example.com:8080/", "http://example.com:8081/", false},
        {"http://example.com:443/", "https://example.com/", false},
        {"http://EXAMPLE.com/", "http://example.COM./", false},
        {"http://EXAMPLE.com/", "http://example.com/", true},
        {"http://localhost:3000/", "http://127.0.0.1:3000/", false},
        {"http://127.1:3000/", "http://127.0.0.1:3000/", true},
        {"http://[0:0::1]:3000/", "http://[::1]:3000/", true},
        {"http://user:pass@127.0.0.1:3000/", "http://127.0.0.1:3000/", true},
        {"blob:http://127.0.0.1:3000/0b7e-41", "http://127.0.0.1:3000/", true},
        {"blob:https://example.com/0b7e-41", "http://example.com/", false},
        {"blob:ftp://example.com/x", "ftp://example.com/", false},
        {"blob:null/0b7e-41", "blob:null/0b7e-41", false},
        {"data:text/html,hi", "data:text/html,hi", false},
        {"about:blank", "about:blank", false},
        {"file:///home/a", "file:///home/a", false},
        {"corvane://open?place=x", "corvane://open?place=x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(url::same_origin(must_parse(c.a), must_parse(c.b)), c.same)
            << c.a << " vs " << c.b;
    }
}

TEST(UrlOrigin, OpaqueOriginEqualsOnlyItself) {
    const url::Origin first = url::origin(must_parse("data:,x"));
    const url::Origin copy = first;
    EXPECT_TRUE(first.opaque);
    EXPECT_TRUE(url::same_origin(first, first));
    EXPECT_TRUE(url::same_origin(first, copy));
    EXPECT_FALSE(url::same_origin(first, url::origin(must_parse("data:,x"))));
    EXPECT_FALSE(url::same_origin(first, url::origin(must_parse("http://x/"))));
}

TEST(UrlOrigin, SerialisationTable) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1:5173/path?token=1#f", "http://127.0.0.1:5173"},
        {"https://Example.com:443/", "https://example.com"},
        {"ftp://host:21/", "ftp://host"},
        {"http://[::1]:8080/", "http://[::1]:8080"},
        {"blob:https://a.example/uuid", "https://a.example"},
        {"blob:data:,x", "null"},
        {"data:,x", "null"},
        {"about:blank", "null"},
        {"file:///tmp/x", "null"},
        {"sc://host/", "null"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(url::serialize(url::origin(must_parse(input))), expected) << input;
    }
}

TEST(UrlHost, Ipv4FormsNormalise) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://0x7f.1/", "127.0.0.1"},
        {"http://127.1/", "127.0.0.1"},
        {"http://2130706433/", "127.0.0.1"},
        {"http://0177.0.0.1/", "127.0.0.1"},
        {"http://127.0.0.1./", "127.0.0.1"},
        {"http://0x7F.0.0.0x1/", "127.0.0.1"},
        {"http://4294967295/", "255.255.255.255"},
        {"http://0x/", "0.0.0.0"},
        {"http://%30x7f.1/", "127.0.0.1"},
        {"http://1.2.3.09a/", "1.2.3.09a"},
        {"http://[::FFFF:127.0.0.1]/", "[::ffff:7f00:1]"},
        {"http://[0:0:0:0:0:0:0:1]/", "[::1]"},
        {"http://LocalHost/", "localhost"},
        {"http://xn--nxasmq6b.com/", "xn--nxasmq6b.com"},
        {"http://ÄÖÜ.de/", "xn--4ca0bs.de"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(url::hostname(must_parse(input)), expected) << input;
    }
}

TEST(UrlHost, InvalidHostsFail) {
    const char* cases[] = {
        "http://4294967296/",
        "http://0x100000000/",
        "http://99999999999999999999999999999999/",
        "http://1.2.3.4.5/",
        "http://256.0.0.1/",
        "http://foo.0x/",
        "http://foo.09/",
        "http://[::1/",
        "http://[1:2:3:4:5:6:7:8:9]/",
        "http://a%25b/",
        "http://a b/",
        "http:///",
        "http://host:65536/",
        "http://host:8o/",
    };
    for (const char* input : cases) EXPECT_FALSE(url::parse(input)) << input;
}

TEST(UrlParse, JoinAndComponents) {
    const auto viewer = must_parse("http://127.0.0.1:5173/app/?token=t%20k#top");
    const auto config = url::parse("/api/config", &viewer);
    ASSERT_TRUE(config);
    EXPECT_EQ(url::href(*config), "http://127.0.0.1:5173/api/config");

    const auto u = must_parse("  HTTPS://us\ter:p%40ss@EXAMPLE.com:0443/a/./b/%2E%2e/c?q=1 2#h\n ");
    EXPECT_EQ(url::href(u), "https://user:p%40ss@example.com/a/c?q=1%202#h");
    EXPECT_EQ(url::protocol(u), "https:");
    EXPECT_EQ(url::host(u), "example.com");
    EXPECT_EQ(url::port(u), "");
    EXPECT_EQ(url::pathname(u), "/a/c");
    EXPECT_EQ(url::search(u), "?q=1%202");
    EXPECT_EQ(url::hash(u), "#h");
    EXPECT_FALSE(url::parse("/relative/without/base"));
}

TEST(UrlQuery, RewritingKeepsOtherPairsAndOrder) {
    auto u = must_parse("http://127.0.0.1:3000/?token=abc&view=x&a=1&view=y#frag");
    auto pairs = url::QueryPairs::from_url(u);
    EXPECT_EQ(pairs.get("view"), "x");
    EXPECT_EQ(pairs.get_all("view"), (std::vector<std::string>{"x", "y"}));
    EXPECT_FALSE(pairs.get("missing"));

    pairs.set("view", "browser");
    pairs.append("place", "a b&c");
    pairs.apply_to(u);
    EXPECT_EQ(url::href(u),
              "http://127.0.0.1:3000/?token=abc&view=browser&a=1&place=a+b%26c#frag");

    pairs.set("new", "1");  // set appends when the name is missing
    pairs.remove("view");
    EXPECT_EQ(pairs.serialize(), "token=abc&a=1&place=a+b%26c&new=1");

    url::QueryPairs().apply_to(u);  // no pairs: no query at all
    EXPECT_EQ(url::href(u), "http://127.0.0.1:3000/#frag");
}

TEST(UrlQuery, ClearingTheQueryOfAnOpaquePathKeepsItRoundTripping) {
    auto u = must_parse("data:text/plain,a  ?x");
    url::set_query(u, std::nullopt);
    EXPECT_EQ(url::href(u), "data:text/plain,a");
    EXPECT_EQ(url::parse(url::href(u)), u);
}

TEST(UrlForm, SerialiseTable) {
    const std::pair<std::string, std::string> cases[] = {
        {"a b", "a+b"},
        {"AZaz09*-._", "AZaz09*-._"},
        {"~!'()", "%7E%21%27%28%29"},
        {"+&=%", "%2B%26%3D%25"},
        {"é", "%C3%A9"},
        {std::string("\0\xff", 2), "%00%FF"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(url::form_urlencode(value), expected) << value;
    }
    EXPECT_EQ(url::serialize_form_urlencoded({{"place", "my notes"}, {"", ""}}),
              "place=my+notes&=");
    EXPECT_EQ(url::serialize_form_urlencoded({}), "");
}

TEST(UrlForm, ParseTable) {
    using Pairs = std::vector<url::QueryPair>;
    const std::pair<const char*, Pairs> cases[] = {
        {"a=b+c&&d=%41&e&=f&g=%zz%4", {{"a", "b c"}, {"d", "A"}, {"e", ""}, {"", "f"},
                                       {"g", "%zz%4"}}},
        {"token=a=b", {{"token", "a=b"}}},
        {"%2B=%2b+", {{"+", "+ "}}},
        {"", {}},
        {"&&", {}},
        {"?a=1", {{"?a", "1"}}},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(url::parse_form_urlencoded(input), expected) << input;
    }
    EXPECT_EQ(url::QueryPairs::parse("?a=1").get("a"), "1");
}

TEST(UrlParse, HostileInputStaysSafe) {
    EXPECT_EQ(url::pathname(must_parse("http://h/\xff\xc3")), "/%EF%BF%BD%EF%BF%BD");
    EXPECT_FALSE(url::parse("http://\xff/"));

    std::string deep = "http://h/";
    for (int i = 0; i < 100000; ++i) deep += "../";
    EXPECT_EQ(url::href(must_parse(deep)), "http://h/");

    const std::string zeros(100000, '0');
    EXPECT_EQ(url::port(must_parse("http://h:" + zeros + "8080/")), "8080");
    EXPECT_EQ(url::port(must_parse("http://h:" + zeros + "80/")), "");

    const std::string long_host(1 << 20, 'a');
    EXPECT_EQ(url::hostname(must_parse("http://" + long_host + "/")).size(), long_host.size());
}

// Serialising a parsed URL and parsing the result gives the same URL back.
// Inputs are seeded mutations of URL-like texts, so the check reaches states
// that hand-written cases miss.
TEST(UrlParse, SerialisationRoundTripsForMutatedInputs) {
    const std::vector<std::string> seeds = {
        "http://u:p@example.com:8080/a/b/../c?q=1#f", "file:///C:/x/../y", "file://host/share",
        "sc://h/p?q#f", "web+demo:/.//p", "data:text/plain, x ", "http://[::1]/", "blob:http://a/b",
        "https://xn--nxasmq6b.com/%2e/", "web+demo:/..//x",
    };
    const std::string alphabet = "/\\?#:@[].%2eE|C \t\x01\x7f\xc3\xa9xn--0x";
    std::mt19937 random(20240611);
    int parsed_count = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string input = seeds[random() % seeds.size()];
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = random() % (input.size() + 1);
            const char ch = alphabet[random() % alphabet.size()];
            if (random() % 2 == 0 && at < input.size()) {
                input.erase(at, 1);
            } else {
                input.insert(at, 1, ch);
            }
        }
        const auto base = url::parse(seeds[random() % seeds.size()]);
        const auto first = url::parse(input, random() % 2 ? &*base : nullptr);
        if (!first) continue;
        ++parsed_count;
        const auto second = url::parse(url::href(*first));
        ASSERT_TRUE(second) << input << " -> " << url::href(*first);
        EXPECT_EQ(url::href(*second), url::href(*first)) << input;
    }
    EXPECT_GT(parsed_count, 1000);
}

}  // namespace
