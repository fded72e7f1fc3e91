/*
 * Loads a JSON test suite whose text may hold unpaired surrogate escapes. The whole file is read,
 * the escapes are repaired in the raw text, and only then is it parsed.
 */
#include "support/url_suite.h"

#include <fstream>
#include <sstream>

namespace corvane::test {

namespace {

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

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
            // A backslash at the very end has no second character, so the length is cut to one.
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

}  // namespace

std::optional<Json> load_url_suite(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::stringstream content;
    content << file.rdbuf();
    return json::parse(replace_lone_surrogates(content.str()));
}

}  // namespace corvane::test
