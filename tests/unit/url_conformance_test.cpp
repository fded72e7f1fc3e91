// Runs the URL parsing cases of the web-platform-tests suite
// (testdata/url/urltestdata.json) through the parser, the getters and origin().
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "common/json.h"
#include "url/origin.h"
#include "url/url.h"

namespace {

using corvane::Json;
namespace url = corvane::url;

// Cases the parser does not pass, by input, with the reason (none at present).
const std::map<std::string, std::string, std::less<>> kKnownFailures = {};

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The suite's inputs hold lone UTF-16 surrogates written as \uXXXX escapes,
// which a JSON parser rightly refuses. A browser turns each of them into
// U+FFFD before the URL parser sees the text, so this does the same to the
// JSON text.
std::string replace_lone_surrogates(const std::string& text) {
    auto escape_at = [&](std::size_t i) -> int {
        if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
        for (std::size_t k = 2; k < 6; ++k) {
            if (!is_hex(text[i + k])) return -1;
        }
        return std::stoi(text.substr(i + 2, 4), nullptr, 16);
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '\\') {
            out.push_back(text[i++]);
            continue;
        }
        const int unit = escape_at(i);
        if (unit < 0) {  // another escape: copy it whole so "\\u" is not misread
            out.append(text, i, std::min<std::size_t>(2, text.size() - i));
            i += 2;
            continue;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const int next = escape_at(i + 6);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                out.append(text, i, 12);
                i += 12;
                continue;
            }
            out += "\\uFFFD";
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            out += "\\uFFFD";
        } else {
            out.append(text, i, 6);
        }
        i += 6;
    }
    return out;
}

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
    std::ifstream file(CORVANE_TESTDATA_DIR "/url/urltestdata.json", std::ios::binary);
    ASSERT_TRUE(file) << "cannot open urltestdata.json";
    std::stringstream content;
    content << file.rdbuf();
    const auto cases = corvane::json::parse(replace_lone_surrogates(content.str()));
    ASSERT_TRUE(cases && cases->is_array());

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
