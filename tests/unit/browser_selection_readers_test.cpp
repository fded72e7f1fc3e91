/*
 * Runs tables of JSON arguments through two readers that treat bad input in opposite ways. The set
 * reader is lenient: it keeps the strings, skips other elements and gives an empty set when the
 * key or the array is not there. The import reader is strict: one bad element refuses the whole
 * selection with a message for the person, while a good list keeps its order and its duplicates.
 */
#include "browser/selection_readers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <variant>

namespace corvane::browser {
namespace {

using Set = std::set<std::string>;

TEST(SelectionReaders, StringSetsTable) {
    const std::pair<const char*, Set> cases[] = {
        {R"({"hosts": ["b", "a", "b", 3, null, ["c"], {"d": "e"}]})", Set{"a", "b"}},
        {R"({"hosts": ["b", "B", "a", "", "\u00e9"]})", Set{"", "B", "a", "b", "\xC3\xA9"}},
        {R"({"hosts": []})", Set{}},
        {R"({"hosts": "a"})", Set{}},
        {R"({"other": ["a"]})", Set{}},
        {R"([["a"]])", Set{}},
        {R"("hosts")", Set{}},
    };
    for (const auto& [args, expected] : cases) {
        const Set got = get_string_set_arg(*json::parse(args), "hosts");
        EXPECT_EQ(got, expected) << args;
        // Byte order: a capital letter before any lower-case one.
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end())) << args;
    }
    EXPECT_EQ(collect_json_strings(json::parse(R"(["z", 1, "a", "z"])")->get<Json::array_t>()),
              (Set{"a", "z"}));
}

TEST(SelectionReaders, ImportSelectionTable) {
    // The two lengths sit on either side of the limit: a site of 253 bytes is taken, one of 254 is
    // refused.
    const std::string s253(253, 's');
    const std::string s254(254, 's');
    auto with_sites = [](const Json& sites) {
        return Json{{"selection", {{"siteIds", sites}}}};
    };
    // 20000 sites is the largest count accepted; the checks after the table add one more.
    Json many = Json::array();
    for (int i = 0; i < 20000; ++i) many.push_back("a.bc");

    struct Case {
        Json args;
        std::variant<std::vector<std::string>, std::string> expected;
    };
    const std::string choose = "Choose the sites to import.";
    const std::vector<Case> cases = {
        {with_sites({"b", "a", "b"}), std::vector<std::string>{"b", "a", "b"}},
        {with_sites(Json::array()), std::vector<std::string>{}},
        {with_sites({"", s253}), std::vector<std::string>{"", s253}},
        {with_sites({s254}), choose},
        {with_sites({"a.bc", 5}), choose},
        {with_sites({"a.bc", nullptr}), choose},
        {with_sites("a.bc"), choose},
        {Json{{"selection", {{"other", {"a"}}}}}, choose},
        {Json{{"selection", Json::array({Json{{"siteIds", {"a"}}}})}}, choose},
        {Json{{"selection", "siteIds"}}, choose},
        {Json{{"siteIds", {"a"}}}, choose},
        {Json::array(), choose},
        {with_sites(many), std::vector<std::string>(20000, "a.bc")},
    };
    for (const Case& c : cases) {
        const auto got = parse_import_selection(c.args, "siteIds");
        // Cut to 80 bytes, or a failure in the 20000-site case would print the whole list.
        const std::string shown = json::dump(c.args).substr(0, 80);
        if (const auto* sites = std::get_if<std::vector<std::string>>(&c.expected)) {
            ASSERT_TRUE(got) << shown << " -> " << got.error();
            EXPECT_EQ(*got, *sites) << shown;
        } else {
            ASSERT_FALSE(got) << shown;
            EXPECT_EQ(got.error(), std::get<std::string>(c.expected)) << shown;
        }
    }

    // Over the count limit the elements are not looked at.
    many.push_back(5);
    // The list now has 20001 elements and ends in a number. Were the elements checked first, the
    // message would be the one for a bad element, so this fixes the order of the two checks.
    EXPECT_EQ(parse_import_selection(with_sites(many), "siteIds").error(), "Choose fewer sites.");
    many.back() = "a.bc";
    EXPECT_EQ(parse_import_selection(with_sites(many), "siteIds").error(), "Choose fewer sites.");
}

}  // namespace
}  // namespace corvane::browser
