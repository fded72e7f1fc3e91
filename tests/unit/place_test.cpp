/*
 * Pins which places validate_place accepts, and that an accepted one comes back unchanged: it
 * starts with "/?", is not too long, and holds no whitespace, control, backslash or malformed
 * UTF-8.
 */
#include "app/place.h"

#include <gtest/gtest.h>

namespace corvane::viewer {
namespace {

TEST(Place, Validate) {
    // 2 + 2046 characters make 2048, the longest accepted; one more is refused.
    const std::string longest = "/?" + std::string(2046, 'a');
    struct Case {
        std::string place;
        bool accepted;
    };
    // The row with a NUL gives its length, 5, since a string built from the literal alone would
    // end at "/?a".
    const Case cases[] = {
        {"/?", true},
        {"/?session=1#top", true},
        {"/?q=a%20b&x=%&y=#", true},
        {"/?name=Zo\xc3\xab", true},  // a non-ASCII letter
        {longest, true},
        {longest + "a", false},
        {"/", false},
        {"?/", false},
        {"?session=1", false},
        {"//?x", false},
        {"", false},
        {"/?a b", false},
        {"/?a\\b", false},
        {"/?a\tb", false},
        {std::string("/?a\0b", 5), false},
        {"/?a\x7f", false},
        {"/?a\xc2\x85", false},      // U+0085
        {"/?a\xc2\x9f", false},      // U+009F
        {"/?a\xc2\xa0", false},      // U+00A0
        {"/?a\xe3\x80\x80", false},  // U+3000
        {"/?a\xe2\x80\xa8", false},  // U+2028
        {"/?a\xff", false},          // not UTF-8
        {"/?a\xc3", false},          // cut sequence
    };
    for (const auto& c : cases) {
        const auto result = app::validate_place(c.place);
        EXPECT_EQ(result.has_value(), c.accepted) << c.place;
        if (result) {
            EXPECT_EQ(*result, c.place);
        }
    }
}

}  // namespace
}  // namespace corvane::viewer
