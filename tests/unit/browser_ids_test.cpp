/*
 * Tests the random hex tokens, the version 4 UUIDs and the check on identifier text. Random output
 * is judged by its form and by the absence of repeats, since its value cannot be predicted.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "browser/ids.h"
#include "common/text.h"

namespace corvane::browser {
namespace {

TEST(BrowserIds, HexTokensHaveTwoDigitsPerByte) {
    for (const std::size_t count : {32u, 6u, 1u}) {
        const std::string token = random_hex_token(count);
        EXPECT_EQ(token.size(), 2 * count);
        EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]*"))) << token;
    }
    // Zero bytes give an empty token and no error.
    EXPECT_EQ(random_hex_token(0), "");
    EXPECT_NE(random_hex_token(32), random_hex_token(32));
    // Small bytes keep their leading zero.
    EXPECT_EQ(text::to_hex(std::string("\x0a\x00\xff", 3)), "0a00ff");
}

TEST(BrowserIds, UuidsAreVersion4InLowerCase) {
    // The fixed 4 is the UUID version, and [89ab] holds the variant bits 10 in its top two bits.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const std::string id = generate_uuid_v4();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    // The set drops duplicates, so a repeated id would leave fewer than 64.
    EXPECT_EQ(seen.size(), 64u);
}

// Length runs from 1 to 200. The last two cases show that the whole text is checked, including
// what follows a zero byte and a final line feed.
TEST(BrowserIds, IdentifierForm) {
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"", false},
        {std::string(200, 'a'), true},
        {std::string(201, 'a'), false},
        {"a.b:c_d-1", true},
        {"Z9", true},
        {"a b", false},
        {"a/b", false},
        {"a?b", false},
        {"a#b", false},
        {"a%20", false},
        {"\xC3\xA9", false},
        {std::string("a\0b", 3), false},
        {"a\n", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_identifier(c.text), c.valid) << c.text;
    }
}

}  // namespace
}  // namespace corvane::browser
