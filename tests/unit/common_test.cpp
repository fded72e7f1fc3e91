/*
 * Pins down the shared helpers for UTF-8 text, random tokens, lock-guarded values and JSON. The
 * text tests work on raw bytes, because validity, cutting and trimming depend on how a character
 * is encoded. The JSON tests first cover what the parser accepts, then how typed members are read,
 * then how text is written back. They use member lookups that return nullopt for a wrong type or
 * an absent key, so a caller needs no type check of its own.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <regex>
#include <stdexcept>
#include <thread>

#include "common/guarded.h"
#include "common/json.h"
#include "common/text.h"
#include "common/tokens.h"

namespace corvane {
namespace {

TEST(Utf8, ValidityTable) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain", true},
        {"\xC3\xA9", true},                  // é
        {"\xF0\x9F\x98\x80", true},          // U+1F600
        {"\xC0\xAF", false},                 // overlong "/"
        {"\xE0\x80\xAF", false},             // overlong, three bytes
        {"\xED\xA0\x80", false},             // a surrogate
        {"\xF4\x90\x80\x80", false},         // beyond U+10FFFF
        {"\xC3", false},                     // cut short
        {"\x80", false},                     // lone continuation byte
        {"a\xFF" "b", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
    }
}

// Lengths count characters: é takes two bytes, so a cut to 2 characters keeps three bytes. A limit
// beyond the end returns the whole text.
TEST(Utf8, CutsOnScalarValuesNotBytes) {
    EXPECT_EQ(text::cut_to_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
    EXPECT_EQ(text::cut_to_chars("\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 1), "\xF0\x9F\x98\x80");
    EXPECT_EQ(text::cut_to_chars("abc", 10), "abc");
    EXPECT_EQ(text::cut_to_chars("abc", 0), "");
    EXPECT_EQ(text::char_count("h\xC3\xA9llo"), 5u);
}

TEST(Utf8, EncodeDecodeRoundTrip) {
    // The values cover encodings of one to four bytes. U+0000 must be stored as a real byte, since
    // the position after decoding has to equal the size of the string.
    for (const char32_t c : {U'\0', U'A', U'\u00E9', U'\u20AC', U'\U0001F600', U'\U0010FFFF'}) {
        std::string s;
        text::append_utf8(s, c);
        std::size_t pos = 0;
        EXPECT_EQ(text::decode_next(s, pos), c);
        EXPECT_EQ(pos, s.size());
    }
}

TEST(WhiteSpace, UnicodeWhiteSpaceProperty) {
    for (const char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0',
                             U'\u1680', U'\u2000', U'\u200A', U'\u2028', U'\u2029', U'\u202F',
                             U'\u205F', U'\u3000'}) {
        EXPECT_TRUE(text::is_white_space(c)) << static_cast<unsigned>(c);
    }
    // These look blank or invisible but lack the Unicode White_Space property, for example the
    // zero width space U+200B and the byte order mark U+FEFF.
    for (const char32_t c : {U'a', U'\u200B', U'\u180E', U'\uFEFF', U'\0', U'\u001F'}) {
        EXPECT_FALSE(text::is_white_space(c)) << static_cast<unsigned>(c);
    }
}

TEST(WhiteSpace, TrimAndBlank) {
    // The trailing bytes are U+3000, so trimming has to decode characters at the end as well.
    // Blanks inside the text stay.
    EXPECT_EQ(text::trim_white_space(" \t a b \xE3\x80\x80"), "a b");
    EXPECT_EQ(text::trim_white_space("\xC2\xA0"), "");
    EXPECT_TRUE(text::is_blank(" \t\n\xE2\x80\xA8"));
    EXPECT_FALSE(text::is_blank(" x "));
    EXPECT_TRUE(text::is_blank(""));
}

TEST(Tokens, HexTokensAreFreshAndWellFormed) {
    const std::string a = tokens::random_hex_token();
    const std::string b = tokens::random_hex_token();
    EXPECT_NE(a, b);
    for (const auto& token : {a, b}) {
        // 64 lower-case hex digits carry 32 bytes.
        EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}"))) << token;
    }
}

TEST(Tokens, UuidVersion4) {
    // The third group starts with the version digit 4. The fourth starts with 8, 9, a or b, which
    // are the digits whose top two bits are 10.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const std::string a = tokens::uuid_v4();
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    EXPECT_NE(a, tokens::uuid_v4());
}

TEST(Guarded, HolderThatFailsLeavesTheValueBroken) {
    Guarded<int> value(1);
    // The temporary guard is released at the end of this statement, so the next lock does not wait
    // on it.
    EXPECT_FALSE(value.lock().broken());
    try {
        auto guard = value.lock();
        *guard = 2;
        // Unwinding destroys the guard while the exception is in flight. That releases the lock
        // and marks the value as broken, so the lock taken after the handler succeeds and reports
        // it.
        throw std::runtime_error("fails while holding");
    } catch (const std::runtime_error&) {
    }
    auto guard = value.lock();
    EXPECT_TRUE(guard.broken());
    EXPECT_EQ(*guard, 2);  // the data is still there for users that go on
}

TEST(Guarded, TryLockFailsWhileHeld) {
    Guarded<int> value;
    auto held = value.lock();
    // The attempt runs on another thread, which is joined while the first guard is still alive, so
    // the lock is held for the whole attempt.
    std::thread other([&] { EXPECT_FALSE(value.try_lock().has_value()); });
    other.join();
}

TEST(Json, ParsesOneWholeValue) {
    // White space may follow the value, but any other text after it makes the parse fail, as do
    // empty input and bytes that are not UTF-8.
    EXPECT_TRUE(json::parse("{\"a\":1}  \n\t"));
    EXPECT_FALSE(json::parse(R"({"a":1} x)"));
    EXPECT_FALSE(json::parse(R"({"a":1}{})"));
    EXPECT_FALSE(json::parse(""));
    EXPECT_FALSE(json::parse("{\"a\":\"\xFF\"}"));
    EXPECT_EQ(json::string_member(*json::parse(R"({"s":"x","n":1})"), "s"), "x");
    EXPECT_EQ(json::string_member(*json::parse(R"({"s":"x","n":1})"), "n"), std::nullopt);
    EXPECT_EQ(json::bool_member(*json::parse(R"({"b":"true"})"), "b"), std::nullopt);
    EXPECT_EQ(json::string_member(*json::parse("[1]"), "s"), std::nullopt);
}

TEST(Json, DeepNestingIsRefusedBeforeParsing) {
    // nested(2) gives "[[]]", so the argument is the exact depth. 512 levels pass and 513 fail.
    // The string case further down ends in an escaped quote, so the depth count must also follow
    // escapes to know where a string stops.
    const auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    EXPECT_TRUE(json::parse(nested(512)));
    EXPECT_FALSE(json::parse(nested(513)));
    EXPECT_FALSE(json::parse(nested(1'000'000)));
    // Brackets inside strings do not count.
    EXPECT_TRUE(json::parse("[\"" + std::string(2000, '[') + "\\\"\"]"));
}

TEST(Json, UnsignedMembersKeepTheNumberKinds) {
    // Only integers written without sign, fraction or exponent count; the
    // library reads 2^64 as floating point.
    const struct {
        const char* text;
        std::optional<std::uint64_t> expected;
    } cases[] = {
        {"16", 16},
        {"0", 0},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"-1", std::nullopt},
        {"-0", std::nullopt},
        {"16.0", std::nullopt},
        {"1e3", std::nullopt},
        {"\"16\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) {
        // The text goes in unquoted, so the case "\"16\"" becomes a JSON string while 16 stays a
        // number. Each case must parse first, because a refused document would also yield no
        // member and hide the reason.
        const auto value = json::parse(std::string("{\"n\":") + c.text + "}");
        ASSERT_TRUE(value) << c.text;
        EXPECT_EQ(json::u64_member(*value, "n"), c.expected) << c.text;
    }
    EXPECT_EQ(json::u64_member(*json::parse("{}"), "n"), std::nullopt);
    EXPECT_EQ(json::u64_member(*json::parse("[16]"), "n"), std::nullopt);
}

TEST(Json, ReasonsDuplicatesAndByteOrderMark) {
    const auto bad = json::parse_or_error("{\"a\": tru}");
    ASSERT_FALSE(bad);
    // Only this fragment is compared, so the rest of the message may change freely.
    EXPECT_NE(bad.error().find("syntax error"), std::string::npos) << bad.error();
    EXPECT_FALSE(json::parse_or_error("\xEF\xBB\xBF{}"));
    EXPECT_FALSE(json::parse("\xEF\xBB\xBF{}"));
    EXPECT_FALSE(json::parse_or_error("\xC3"));
    // The last of duplicate keys wins.
    EXPECT_EQ(json::string_member(*json::parse(R"({"a":"1","a":"2"})"), "a"), "2");
}

TEST(Json, WrittenTextEscapesControlsInLowerCase) {
    // Control characters below 0x20 are escaped, while the slash, 0x7F and é are written as they
    // are.
    const Json value = {{"s", "\x01\x1f/\x7f\u00e9"}};
    EXPECT_EQ(json::dump(value), "{\"s\":\"\\u0001\\u001f/\x7f\u00e9\"}");
    EXPECT_EQ(json::dump_pretty(Json{{"a", 1}, {"b", Json::array({true})}}),
              "{\n  \"a\": 1,\n  \"b\": [\n    true\n  ]\n}");
    // Text that is not UTF-8 is replaced, never thrown.
    EXPECT_EQ(json::dump_pretty(Json("\xFF")), "\"\xEF\xBF\xBD\"");
}

TEST(Json, QuotedTextMatchesTheLibrarysWriter) {
    // Built by a loop because it starts with a NUL byte, which would end a string made from a
    // plain literal.
    std::string every_ascii;
    for (int c = 0; c < 0x80; ++c) every_ascii += static_cast<char>(c);
    const std::string cases[] = {
        "", "plain", every_ascii, "\xC3\xA9\xF0\x9F\x98\x80 \"q\" \\", "\xFF", "a\xC3", "\xED\xA0\x80",
    };
    for (const std::string& text : cases) {
        // The leading x shows that the quoted text is appended and that what was already in the
        // buffer stays. Malformed bytes must give the same replacement as the full writer.
        std::string out = "x";
        json::append_quoted(out, text);
        EXPECT_EQ(out, "x" + json::dump(Json(text))) << testing::PrintToString(text);
    }
}

}  // namespace
}  // namespace corvane
