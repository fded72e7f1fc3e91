/*
 * Tests the readers that take strings, string lists and enabled tool group names out of JSON. The
 * two field readers return either the value or an error text naming the field, whereas the group
 * reader skips entries it cannot use and has no error.
 */
#include <gtest/gtest.h>

#include "browser/field_readers.h"

namespace corvane::browser {
namespace {

using Texts = std::vector<std::string>;

TEST(FieldReaders, StringField) {
    EXPECT_EQ(read_string_field(Json{{"a", "x"}}, "a"), "x");
    // A missing field, a wrong type and a value that is no object share one error text, so callers
    // cannot tell them apart by it.
    for (const Json& value : {Json{{"a", 1}}, Json{{"a", nullptr}}, Json{{"a", {"x"}}},
                              Json{{"b", "x"}}, Json::array({"a", "x"}), Json("a")}) {
        const auto read = read_string_field(value, "a");
        ASSERT_FALSE(read) << value;
        EXPECT_EQ(read.error(), "a must be a string");
    }
}

TEST(FieldReaders, StringList) {
    EXPECT_EQ(read_string_list(Json{{"a", Json::array()}}, "a"), Texts{});
    // Order and repeats are kept, as the result is a list and not a set.
    EXPECT_EQ(read_string_list(Json{{"a", {"x", "x", "y"}}}, "a"), (Texts{"x", "x", "y"}));
    const struct {
        Json value;
        const char* reason;
    } failures[] = {
        {Json{{"a", "x"}}, "a must be a list"},
        {Json{{"b", Json::array()}}, "a must be a list"},
        {Json{{"a", Json::object()}}, "a must be a list"},
        {Json::array({"x"}), "a must be a list"},
        {Json{{"a", Json::array({"x", 2, "y"})}}, "a holds a non-string"},
        {Json{{"a", Json::array({nullptr})}}, "a holds a non-string"},
    };
    for (const auto& f : failures) {
        const auto read = read_string_list(f.value, "a");
        ASSERT_FALSE(read) << f.value;
        EXPECT_EQ(read.error(), f.reason) << f.value;
    }
}

TEST(FieldReaders, EnabledToolGroups) {
    const Json groups = Json::parse(R"([
        {"group": "browser", "enabled": true},
        {"group": "files", "enabled": true},
        {"group": "web", "enabled": false},
        {"group": "x", "enabled": "true"},
        {"enabled": true},
        {"group": 7, "enabled": true},
        "files",
        {"group": "Browser", "enabled": true},
        {"group": "files", "enabled": true}
    ])");
    // Only the exact name "browser" is left out, so "Browser" stays. Entries need a string group
    // and a boolean true: the text "true", the number 7 and the bare string are skipped. The
    // repeated "files" is kept.
    EXPECT_EQ(enabled_tool_group_names(groups), (Texts{"files", "Browser", "files"}));
    EXPECT_EQ(enabled_tool_group_names(Json::array()), Texts{});
    EXPECT_EQ(enabled_tool_group_names(Json::object()), Texts{});
}

}  // namespace
}  // namespace corvane::browser
