// Runs the URL parsing cases of the web-platform-tests suite
// (testdata/url/urltestdata.json) through the parser, the getters and origin().
#include <gtest/gtest.h>

#include <iostream>
#include <map>

#include "common/json.h"
#include "url/origin.h"
#include "support/url_suite.h"
#include "url/url.h"

namespace {

using corvane::Json;
namespace url = corvane::url;

// Cases the parser does not pass, by input, with the reason (none at present).
const std::map<std::string, std::string, std::less<>> kKnownFailures = {};

std::string component(const url::Url& u, const std::string& name) {
    if (name == "href") return url::href(u);
    if (name == "protocol") return url::protocol(u);
    if (name == "username") return u.username;
    if (name == "password") return u.password;
    if (name == "host") return url::host(u);
    if (name == "hostname") return url::hostname(u);
    if (name == "port") return url::port(u);
    if (name == "pathname") return url::pathname(u);
    if (name == "search") return url::search(u);
    if (name == "hash") return url::hash(u);
    return url::serialize(url::origin(u));
}

// Describes what is wrong with the result of one case, or "" when it passes.
std::string check_case(const Json& test) {
    const std::string input = test["input"].get<std::string>();
    std::optional<url::Url> parsed;
    if (test["base"].is_string()) {
        parsed = url::parse(input, std::string_view(test["base"].get<std::string>()));
    } else {
        parsed = url::parse(input);
    }
    const bool expect_failure = test.value("failure", false);
    if (expect_failure) return parsed ? "parsed to " + url::href(*parsed) : "";
    if (!parsed) return "failed to parse";

    std::string problems;
    for (const char* name : {"href", "protocol", "username", "password", "host", "hostname",
                             "port", "pathname", "search", "hash", "origin"}) {
        if (!test.contains(name)) continue;
        const std::string expected = test[name].get<std::string>();
        const std::string actual = component(*parsed, name);
        if (actual != expected) {
            problems += std::string(" ") + name + ": got \"" + actual + "\" want \"" +
                        expected + "\"";
        }
    }
    // A serialised URL parses back to itself.
    if (problems.empty()) {
        const auto again = url::parse(url::href(*parsed));
        if (!again || *again != *parsed) problems = " href does not parse back to the same URL";
    }
    return problems;
}

TEST(UrlConformance, PassesTheWebPlatformTestsParsingCases) {
    const auto cases = corvane::test::load_url_suite(CORVANE_TESTDATA_DIR "/url/urltestdata.json");
    ASSERT_TRUE(cases && cases->is_array()) << "cannot read urltestdata.json";

    int passed = 0;
    int skipped = 0;
    int total = 0;
    for (const Json& test : *cases) {
        if (!test.is_object()) continue;  // comments
        ++total;
        const std::string input = test["input"].get<std::string>();
        if (kKnownFailures.contains(input)) {
            ++skipped;
            continue;
        }
        const std::string problems = check_case(test);
        if (problems.empty()) {
            ++passed;
        } else {
            ADD_FAILURE() << "input \"" << input << "\" base "
                          << corvane::json::dump(test["base"]) << ":" << problems;
        }
    }
    std::cout << "[url conformance] " << passed << " of " << total << " cases pass, " << skipped
              << " listed as known failures\n";
    EXPECT_GT(total, 500);
}

}  // namespace
