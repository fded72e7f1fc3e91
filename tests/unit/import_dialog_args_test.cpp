/*
 * Runs tables of JSON arguments through the two readers behind the import dialog: one fetches a
 * single text member, the other turns a site selection into the object that is passed on. Each
 * refusal is compared by its full message, so the tables also fix which check speaks first when
 * several would fail. Limits are tried on both sides and counted in bytes, with multi-byte
 * characters to tell bytes from characters. Accepted input must come back unaltered, apart from
 * the members the selection reader adds or leaves out.
 */
#include "browser/import/dialog_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::browser {
namespace {

// An empty string stands for success, so input that is wrongly accepted cannot match an expected
// message. The error is read only when there is one.
template <class T>
std::string error_of(const Result<T>& result) {
    return result ? std::string() : result.error();
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(ImportDialogArgs, TextMemberIsOneTo200Bytes) {
    struct Case {
        const char* name;
        Json args;
        bool accepted;
    };
    // The limit of 200 counts bytes: 100 two-byte characters make 200 and pass, while 67
    // three-byte characters make 201 and fail.
    const std::vector<Case> cases = {
        {"200 bytes", Json{{"importId", std::string(200, 'a')}}, true},
        {"201 bytes", Json{{"importId", std::string(201, 'a')}}, false},
        {"empty", Json{{"importId", ""}}, false},
        {"100 two-byte characters", Json{{"importId", repeat("\xC3\xA9", 100)}}, true},
        {"67 three-byte characters", Json{{"importId", repeat("\xE2\x82\xAC", 67)}}, false},
        {"blanks only", Json{{"importId", "   "}}, true},
        {"other members beside it", Json{{"importId", "i"}, {"x", 1}}, true},
        {"a number", Json{{"importId", 5}}, false},
        {"true", Json{{"importId", true}}, false},
        {"null", Json{{"importId", nullptr}}, false},
        {"an array", Json{{"importId", Json::array({"i"})}}, false},
        {"an object", Json{{"importId", Json::object()}}, false},
        {"another letter case", Json{{"importID", "i"}}, false},
        {"arguments null", Json(), false},
        {"arguments an array", Json::array({"importId"}), false},
    };
    for (const auto& c : cases) {
        const auto got = get_import_dialog_string_arg(c.args, "importId");
        if (c.accepted) {
            // The text must come back exactly as sent; the three blanks are neither trimmed nor
            // taken as empty.
            EXPECT_EQ(got, c.args["importId"].get<std::string>()) << c.name;
        } else {
            EXPECT_EQ(error_of(got), "The import dialog sent no importId.") << c.name;
        }
    }
    EXPECT_EQ(error_of(get_import_dialog_string_arg(Json::object(), "browserId")),
              "The import dialog sent no browserId.");
}

// A discarded JSON value means that the member is left out. Null could not serve for that, because
// null is itself a value the member might hold. A braced argument such as {"a", 3} arrives as the
// JSON array ["a",3].
Json selection_of(Json site_ids, Json sensitive = Json::array()) {
    Json selection = Json::object();
    if (!site_ids.is_discarded()) selection["siteIds"] = std::move(site_ids);
    if (!sensitive.is_discarded()) selection["sensitiveSiteIds"] = std::move(sensitive);
    return Json{{"selection", std::move(selection)}};
}

TEST(ImportDialogArgs, SiteSelectionChecksInOrder) {
    const Json missing(Json::value_t::discarded);
    const std::string id253(253, 'a');
    // 20000 ids is the most a list may hold, so the one added below is the first too many.
    Json many = Json::array();
    for (int i = 0; i < 20000; ++i) many.push_back("s");
    Json too_many = many;
    too_many.push_back(7);  // a bad id, yet the count is what is reported

    const std::string choose = "Choose the sites to import.";
    struct Case {
        const char* name;
        Json args;
        std::string error;
    };
    // The last rows fix the order. An empty siteIds with a bad sensitive id reports the bad id, so
    // emptiness is checked after both lists. A bad siteIds beside 20001 sensitive ids reports the
    // bad id, so the first list is checked completely before the second is counted. The id limit
    // of 253 is in bytes: 127 two-byte characters make 254.
    const std::vector<Case> cases = {
        {"no selection", Json{{"x", 1}}, choose},
        {"selection an array", Json{{"selection", Json::array()}}, choose},
        {"selection a text", Json{{"selection", "a"}}, choose},
        {"arguments not an object", Json::array(), choose},
        {"siteIds missing", selection_of(missing), choose},
        {"siteIds not an array", selection_of("a"), choose},
        {"sensitiveSiteIds missing", selection_of({"a"}, missing), choose},
        {"20001 ids with a bad one", selection_of(too_many), "Choose fewer sites."},
        {"20001 sensitive ids", selection_of({"a"}, too_many), "Choose fewer sites."},
        {"254-byte id", selection_of({"a", std::string(254, 'b')}), choose},
        {"127 two-byte characters", selection_of({repeat("\xC3\xA9", 127)}), choose},
        {"a number among the ids", selection_of({"a", 3}), choose},
        {"a null id", selection_of({nullptr}), choose},
        {"an object id", selection_of({Json::object()}), choose},
        {"an array id", selection_of({Json::array()}), choose},
        {"siteIds empty", selection_of(Json::array(), {"a"}), "Choose at least one site."},
        {"siteIds empty, a bad sensitive id", selection_of(Json::array(), {1}), choose},
        {"siteIds bad before sensitive over the count", selection_of({1}, too_many), choose},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(parse_import_site_selection(c.args)), c.error) << c.name;
    }
}

TEST(ImportDialogArgs, SiteSelectionKeepsIdsAsSent) {
    struct Case {
        const char* name;
        Json args;
        Json expected;
    };
    Json many = Json::array();
    // Both limits are reached at once: the largest number of ids, each of the greatest length.
    for (int i = 0; i < 20000; ++i) many.push_back(std::string(253, 'a'));
    const std::vector<Case> cases = {
        {"one id, no sensitive ones", selection_of({"a.example"}),
         Json{{"confirmed", true}, {"sensitiveSiteIds", Json::array()},
              {"siteIds", {"a.example"}}}},
        {"repeats, empty text and order kept; sensitive ids need not be chosen",
         selection_of({"b", "", "a", "b"}, {"z"}),
         Json{{"confirmed", true}, {"sensitiveSiteIds", {"z"}}, {"siteIds", {"b", "", "a", "b"}}}},
        {"20000 ids of 253 bytes", selection_of(many),
         Json{{"confirmed", true}, {"sensitiveSiteIds", Json::array()}, {"siteIds", many}}},
    };
    for (const auto& c : cases) {
        auto args = c.args;
        // An unknown member is added to each selection. The expected objects lack it, so the
        // result must be built from the known members and not copied from the input.
        args["selection"]["other"] = 1;
        const auto got = parse_import_site_selection(args);
        // The message is evaluated only when the assertion fails, so error() is not called on a
        // successful result.
        ASSERT_TRUE(got) << c.name << ": " << got.error();
        EXPECT_EQ(*got, c.expected) << c.name;
    }
    // The exact text is fixed as well: keys in alphabetical order, the empty list written out, and
    // "confirmed" set by the reader although the dialog sent no such member.
    EXPECT_EQ(json::dump(*parse_import_site_selection(selection_of({"a"}))),
              R"({"confirmed":true,"sensitiveSiteIds":[],"siteIds":["a"]})");
}

}  // namespace
}  // namespace corvane::browser
