// The linked-session opener's choice among links, the session check, and the
// payload rules of the deep-link event.
#include "shell/deep_links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::shell {
namespace {

std::vector<url::Url> links(const std::vector<std::string>& texts) {
    std::vector<url::Url> out;
    for (const auto& text : texts) {
        auto link = url::parse(text);
        EXPECT_TRUE(link) << text;
        if (link) out.push_back(*link);
    }
    return out;
}

LinkedTarget place(std::string p) { return {std::move(p), std::nullopt}; }
LinkedTarget session(std::string s) { return {std::nullopt, std::move(s)}; }

TEST(DeepLinkChoice, PlaceBeatsSessionAndTheLastValidLinkWins) {
    const std::string s512(512, 'a');
    struct Case {
        std::vector<std::string> links;
        LinkedTarget target;
    };
    const Case cases[] = {
        // A place wins although its link comes second; the last one of each kind wins.
        {{"corvane://open?session=a", "corvane://open?place=%2F%3Fpane%3Dx"}, place("/?pane=x")},
        {{"corvane://open?place=/?a=1", "corvane://open?session=s", "corvane://open?place=/?b=2"},
         place("/?b=2")},
        {{"corvane://open?session=a", "corvane://open/?session=b"}, session("b")},
        // A later invalid link does not undo an earlier valid one.
        {{"corvane://open?session=a", "corvane://open?session="}, session("a")},
        {{"corvane://open?place=/?a=1", "corvane://open?place=nope"}, place("/?a=1")},
        // A repeated pair disqualifies the link for that parameter only.
        {{"corvane://open?place=/?a=1&place=/?b=2"}, {}},
        {{"corvane://open?place=/?a=1&place=/?b=2&session=s"}, session("s")},
        {{"corvane://open?session=a&session=b"}, {}},
        // A place that fails its check leaves the session to count.
        {{"corvane://open?place=pane&session=s"}, session("s")},
        {{"corvane://open?place=/?a%20b&session=s"}, session("s")},
        // Other pairs are ignored; "+" decodes to a space.
        {{"corvane://open?x=1&session=s&y"}, session("s")},
        {{"corvane://open?session=a+b"}, {}},
        // Fragments, paths, hosts and schemes.
        {{"corvane://open?session=a#top"}, {}},
        {{"corvane://open?session=a#"}, {}},
        {{"corvane://open/other?session=a"}, {}},
        {{"corvane://open//?session=a"}, {}},
        {{"corvane://OPEN?session=a"}, {}},
        {{"corvane://other?session=a"}, {}},
        {{"CORVANE://open?session=a"}, session("a")},
        {{"https://open?session=a"}, {}},
        {{"corvane:open?session=a"}, {}},
        // The session's length limit is in bytes, after decoding.
        {{"corvane://open?session=" + s512}, session(s512)},
        {{"corvane://open?session=" + s512 + "a"}, {}},
        {{"corvane://open?session=%C3%A9" + std::string(511, 'a')}, {}},
        {{"corvane://open?session=%C3%A9" + std::string(510, 'a')},
         session("\u00e9" + std::string(510, 'a'))},
        {{"corvane://open?session=a%2Fb"}, {}},
        {{"corvane://open?session=a%5Cb"}, {}},
        {{"corvane://open?session=a%3Fb"}, {}},
        {{"corvane://open?session=a%23b"}, {}},
        {{"corvane://open?session=a%C2%A0b"}, {}},
        {{"corvane://open?session=a%E2%80%A8b"}, {}},
        {{"corvane://open?session=a%09b"}, {}},
        {{"corvane://open?session=a%C2%85b"}, {}},
        {{"corvane://open?session=%F0%9F%90%A6"}, session("\U0001F426")},
        {{}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choose_linked_target(links(c.links)), c.target)
            << testing::PrintToString(c.links);
    }
}

TEST(DeepLinkChoice, SessionCheck) {
    EXPECT_TRUE(is_valid_session("a"));
    EXPECT_TRUE(is_valid_session("conv_01-HX.z~"));
    EXPECT_FALSE(is_valid_session(""));
    EXPECT_FALSE(is_valid_session(std::string(513, 'x')));
    for (const char* bad :
         {"a b", "a\x7f", "a\u3000", "a\u2029", "a\u0085", "/", "\\", "?", "#", "\xff"}) {
        EXPECT_FALSE(is_valid_session(bad)) << testing::PrintToString(std::string(bad));
    }
}

TEST(DeepLinkEvent, PayloadMustBeAnArrayOfUrlTexts) {
    const auto taken =
        deep_link_event_links(R"(["corvane://open?session=a", "corvane://other/x"]  )");
    ASSERT_TRUE(taken);
    ASSERT_EQ(taken->size(), 2u);
    EXPECT_EQ(url::href((*taken)[1]), "corvane://other/x");
    EXPECT_EQ(deep_link_event_links("[]"), std::vector<url::Url>{});

    for (const char* dropped : {
             R"("corvane://open?session=a")",
             R"({"url":"corvane://open?session=a"})",
             R"(["corvane://open?session=a", 3])",
             R"(["corvane://open?session=a", "not a url"])",
             R"(["/?session=a"])",
             R"(["corvane://open?session=a"] x)",
             R"(["corvane://open?session=a"][])",
             "null",
             "",
         }) {
        EXPECT_FALSE(deep_link_event_links(dropped)) << dropped;
    }
}

}  // namespace
}  // namespace corvane::shell
