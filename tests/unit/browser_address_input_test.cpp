/*
 * Pins how text typed in the address bar becomes an address, a search or a message. The main table
 * runs each input through resolve_address_input with an engine id and compares the serialised
 * address or the error text. The other two tests cover what that decision rests on: the host test
 * and the table of search engines.
 */
#include "browser/address_input.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::browser {
namespace {

// Takes the query already encoded and adds nothing, so each row spells out the exact encoding: a
// blank becomes "+", and a typed "+" becomes "%2B".
std::string ddg(std::string_view encoded_query) {
    return "https://duckduckgo.com/?q=" + std::string(encoded_query);
}

// The count is in pieces, not bytes: 2048 times a two-byte letter gives 4096 bytes.
std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(AddressInput, ResolvesTypedTextTable) {
    // The loop picks the branch by message. A row with a message must fail, and its href is then
    // not looked at.
    struct Case {
        std::string input;
        std::string engine;
        std::string href;     // expected address, or empty when a message is expected
        std::string message;  // expected message
    };
    const std::string e_acute = "\xC3\xA9";
    const Case cases[] = {
        // Nothing to go on.
        {"", "duckduckgo", "", "Type a search or a web address."},
        {" \t\xE3\x80\x80\xC2\xA0", "duckduckgo", "", "Type a search or a web address."},
        // Hosts get https, local names http; the text is used as typed.
        {"a.bc", "duckduckgo", "https://a.bc/", ""},
        {"\xE3\x80\x80" "a.bc\t", "duckduckgo", "https://a.bc/", ""},
        {"A.BC:8443/x?y#z", "duckduckgo", "https://a.bc:8443/x?y#z", ""},
        {"a.bc.", "duckduckgo", "https://a.bc./", ""},
        {"a.bc/x@y", "duckduckgo", "https://a.bc/x@y", ""},
        {"10.0.0.1", "duckduckgo", "https://10.0.0.1/", ""},
        {"192.168.1.20:8080", "duckduckgo", "https://192.168.1.20:8080/", ""},
        {"localhost:3000", "duckduckgo", "http://localhost:3000/", ""},
        {"LOCALHOST", "duckduckgo", "http://localhost/", ""},
        {"app.localhost", "duckduckgo", "http://app.localhost/", ""},
        {"127.0.0.1:8080", "duckduckgo", "http://127.0.0.1:8080/", ""},
        {"127.1", "duckduckgo", "http://127.0.0.1/", ""},
        {"127.a.bc", "duckduckgo", "http://127.a.bc/", ""},
        {"[::1]:8080", "duckduckgo", "http://[::1]:8080/", ""},
        {"[::1]", "duckduckgo", "http://[::1]/", ""},
        // A typed scheme is parsed whole, whatever the scheme.
        {"ftp://a.bc", "duckduckgo", "ftp://a.bc/", ""},
        {"about:blank", "duckduckgo", "about:blank", ""},
        {"https://", "duckduckgo", "", "That is not a web address."},
        {"1ab://x", "duckduckgo", "", "That is not a web address."},
        {"about:", "duckduckgo", "about:", ""},
        // Searches.
        {"://x", "duckduckgo", ddg("%3A%2F%2Fx"), ""},
        {"About:blank", "duckduckgo", ddg("About%3Ablank"), ""},
        {"https://a.bc/x y", "duckduckgo", ddg("https%3A%2F%2Fa.bc%2Fx+y"), ""},
        {"a.bc\xC2\xA0x", "duckduckgo", ddg("a.bc%C2%A0x"), ""},
        {"1.2.3", "duckduckgo", ddg("1.2.3"), ""},
        {"1.2.3.256", "duckduckgo", ddg("1.2.3.256"), ""},
        {"01.2.3.4", "duckduckgo", ddg("01.2.3.4"), ""},
        {"3.14", "duckduckgo", ddg("3.14"), ""},
        {"a.123", "duckduckgo", ddg("a.123"), ""},
        {"a..b", "duckduckgo", ddg("a..b"), ""},
        {".bc", "duckduckgo", ddg(".bc"), ""},
        {"intranet", "duckduckgo", ddg("intranet"), ""},
        {"/x/y", "duckduckgo", ddg("%2Fx%2Fy"), ""},
        {"::1", "duckduckgo", ddg("%3A%3A1"), ""},
        {"a.bc:99999", "duckduckgo", ddg("a.bc%3A99999"), ""},
        {"user@a.bc", "duckduckgo", ddg("user%40a.bc"), ""},
        {"mailto:x@a.bc", "duckduckgo", ddg("mailto%3Ax%40a.bc"), ""},
        {"data:text/plain,hi", "duckduckgo", ddg("data%3Atext%2Fplain%2Chi"), ""},
        {"a+b = c", "duckduckgo", ddg("a%2Bb+%3D+c"), ""},
        // The engine decides where a search goes; unknown ids go to DuckDuckGo.
        {"x y", "google", "https://www.google.com/search?q=x+y", ""},
        {"x y", "ecosia", "https://www.ecosia.org/search?q=x+y", ""},
        {"x y", "Google", ddg("x+y"), ""},
        {"x y", "x", ddg("x+y"), ""},
        // The length limit counts characters, not bytes.
        {repeat(e_acute, 2048), "duckduckgo", ddg(repeat("%C3%A9", 2048)), ""},
        {repeat(e_acute, 2049), "duckduckgo", "", "A search holds at most 2048 characters."},
        {repeat("a", 2049), "duckduckgo", "", "A search holds at most 2048 characters."},
    };
    for (const Case& c : cases) {
        const auto result = resolve_address_input(c.input, c.engine);
        // Keeps failure output short for the inputs of 2048 characters and more. The cut is at 40
        // bytes, which for the two-byte letter falls between characters.
        const std::string shown = c.input.size() > 40 ? c.input.substr(0, 40) + "..." : c.input;
        if (c.message.empty()) {
            // The streamed text is evaluated only when the assertion fails, so error() is not
            // called on a result that holds an address.
            ASSERT_TRUE(result) << shown << " -> " << result.error();
            EXPECT_EQ(url::href(*result), c.href) << shown;
        } else {
            ASSERT_FALSE(result) << shown << " -> " << url::href(*result);
            EXPECT_EQ(result.error(), c.message) << shown;
        }
    }
}

TEST(AddressInput, HostTestTable) {
    // A host needs at least two labels, none of them empty, though dots at the end are tolerated.
    // A last label of digits alone is accepted only in a full IPv4 address: four parts up to 255
    // without leading zeros. So "x.y.z9" passes, while "a.123" and "1.2.3" do not.
    const std::pair<std::string_view, bool> cases[] = {
        {"a.bc", true},     {"a.bc.", true},      {"a.bc...", true},  {"x.y.z9", true},
        {"1.2.3.4", true},  {"0.0.0.0", true},    {"255.255.255.255", true},
        {"", false},        {".", false},         {".bc", false},     {"bc", false},
        {"a..bc", false},   {"a.123", false},     {"1.2.3", false},   {"1.2.3.4.5", false},
        {"1.2.3.256", false}, {"01.2.3.4", false}, {"1.2.3.0004", false},
    };
    for (const auto& [candidate, expected] : cases) {
        EXPECT_EQ(looks_like_host(candidate), expected) << candidate;
    }
}

TEST(SearchEngines, TableAndLookup) {
    const std::string_view ids[] = {"duckduckgo", "google", "bing", "brave", "ecosia"};
    // Must be an ASSERT: the loop indexes ids by the table's size and would run past its end if
    // the table were longer.
    ASSERT_EQ(SEARCH_ENGINES.size(), std::size(ids));
    for (std::size_t i = 0; i < SEARCH_ENGINES.size(); ++i) {
        const SearchEngine& engine = SEARCH_ENGINES[i];
        EXPECT_EQ(engine.id, ids[i]);
        // Compares pointers, so the lookup has to return the table's own entry and not a copy.
        EXPECT_EQ(search_engine_by_id(engine.id), &engine);
        EXPECT_TRUE(is_known_search_engine(engine.id));
        EXPECT_EQ(engine.query_key, "q");
        const auto address = url::parse(engine.search_address);
        ASSERT_TRUE(address) << engine.id;
        EXPECT_EQ(address->scheme, "https");
        // The address must come without a query, since the search text is added as one, as in
        // "/search?q=x+y".
        EXPECT_FALSE(address->port || address->query || address->fragment) << engine.id;
        // The first entry, duckduckgo, searches at the root path; the other four use "/search".
        EXPECT_EQ(url::pathname(*address), i == 0 ? "/" : "/search") << engine.id;
    }
    EXPECT_EQ(SEARCH_ENGINES[3].label, "Brave Search");
    // Ids are matched exactly: another case or a trailing blank makes an id unknown, and the
    // lookup then gives nullptr instead of a default engine.
    for (const std::string_view unknown : {"Google", "", "duckduckgo ", "yahoo"}) {
        EXPECT_EQ(search_engine_by_id(unknown), nullptr) << unknown;
        EXPECT_FALSE(is_known_search_engine(unknown)) << unknown;
    }
}

}  // namespace
}  // namespace corvane::browser
