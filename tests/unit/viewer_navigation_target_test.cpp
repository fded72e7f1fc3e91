/*
 * Checks how the viewer's address is turned into the one to open, and how an address is stripped
 * of its query. viewer_target combines the viewer's address with an optional place or session,
 * set_session_query swaps the session pair, and without_query works on plain text. Results are
 * compared as full address strings, so the order and encoding of the query pairs count as well.
 */
#include <gtest/gtest.h>

#include "viewer/navigation.h"

namespace corvane::viewer {
namespace {

// Unwraps without a check, so it must be given an address that parses.
url::Url parse(std::string_view text) {
    return url::parse(text).value();
}

TEST(ViewerNavigationTarget, PlaceSessionOrTheAddressItself) {
    const std::string viewer = "http://127.0.0.1:7824/?token=t%2B1&x=1";
    struct Case {
        std::optional<std::string> place;
        std::optional<std::string> session;
        std::string target;
    };
    // A place wins over a session and replaces the whole query except the viewer's token, so x=1
    // goes; with a session alone the query stays and the pair is appended. A place's pairs are
    // written anew: %20b comes out as +b and /library as %2Flibrary.
    const Case cases[] = {
        {std::nullopt, std::nullopt, viewer},
        {std::nullopt, "s 1", "http://127.0.0.1:7824/?token=t%2B1&x=1&session=s+1"},
        // The viewer's token comes first; the place's own token pair is dropped.
        {"/?token=evil&session=abc&y=2", "ignored",
         "http://127.0.0.1:7824/?token=t%2B1&session=abc&y=2"},
        {"/?a=%20b#frag", std::nullopt, "http://127.0.0.1:7824/?token=t%2B1&a=+b#frag"},
        {"/?", std::nullopt, "http://127.0.0.1:7824/?token=t%2B1"},
        {"/?page=/library&q=a&q=b", std::nullopt,
         "http://127.0.0.1:7824/?token=t%2B1&page=%2Flibrary&q=a&q=b"},
        // A place that does not resolve is dropped.
        {"http://[::1", std::nullopt, viewer},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(url::href(viewer_target(parse(viewer), c.place, c.session)), c.target)
            << testing::PrintToString(c.place);
    }
}

TEST(ViewerNavigationTarget, SessionQueryHoldsOneSessionPairAtTheEnd) {
    struct Case {
        const char* address;
        const char* target;
    };
    // Names are compared decoded: %69 is the letter i, so sess%69on is a session pair and is
    // removed too. The fragment stays behind the new pair.
    const Case cases[] = {
        {"http://127.0.0.1:1/?token=t", "http://127.0.0.1:1/?token=t&session=new"},
        {"http://127.0.0.1:1/?session=a&token=t&session=b#f",
         "http://127.0.0.1:1/?token=t&session=new#f"},
        {"http://127.0.0.1:1/", "http://127.0.0.1:1/?session=new"},
        {"http://127.0.0.1:1/?sess%69on=a&token=t", "http://127.0.0.1:1/?token=t&session=new"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(url::href(set_session_query(parse(c.address), "new")), c.target) << c.address;
    }
}

TEST(ViewerNavigationTarget, AddressWithoutQuery) {
    // The cut falls at the first ? or #, so a fragment goes even where there is no query.
    EXPECT_EQ(without_query("http://127.0.0.1:1/a?token=secret#f"), "http://127.0.0.1:1/a");
    EXPECT_EQ(without_query("http://x/#token"), "http://x/");
    EXPECT_EQ(without_query("http://x/"), "http://x/");
}

}  // namespace
}  // namespace corvane::viewer
