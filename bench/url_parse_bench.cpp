// Parse throughput over the inputs of the URL conformance suite.
//
// Usage: bench_url_parse <urltestdata.json> [passes]
// Each pass parses every case that is expected to succeed, with its base given
// as text (parsed again each time, as `new URL(input, base)` does), and
// serialises the result. Prints the best of five runs in nanoseconds per URL;
// bench/url_parse.sh runs bench/url_parse.js over the same cases beside it.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "url/url.h"

namespace {

struct Case {
    std::string input;
    std::optional<std::string> base;
};

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A few inputs hold lone UTF-16 surrogates as \uXXXX escapes, which a JSON
// parser refuses; they become U+FFFD, as they do on the way into Node's parser.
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
        if (unit < 0) {
            out.append(text, i, std::min<std::size_t>(2, text.size() - i));
            i += 2;
            continue;
        }
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const int next = escape_at(i + 6);
        if (high && next >= 0xDC00 && next <= 0xDFFF) {
            out.append(text, i, 12);
            i += 12;
            continue;
        }
        out += high || (unit >= 0xDC00 && unit <= 0xDFFF) ? std::string("\\uFFFD")
                                                           : text.substr(i, 6);
        i += 6;
    }
    return out;
}

// The cases that are expected to parse.
std::vector<Case> load_cases(const char* path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    std::vector<Case> cases;
    auto json = corvane::json::parse(replace_lone_surrogates(content.str()));
    if (!json || !json->is_array()) return cases;
    for (const auto& test : *json) {
        if (!test.is_object() || test.value("failure", false)) continue;
        Case c{test["input"].get<std::string>(), std::nullopt};
        if (test["base"].is_string()) c.base = test["base"].get<std::string>();
        cases.push_back(std::move(c));
    }
    return cases;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <urltestdata.json> [passes]\n", argv[0]);
        return 2;
    }
    const std::vector<Case> cases = load_cases(argv[1]);
    if (cases.empty()) {
        std::fprintf(stderr, "no cases read from %s\n", argv[1]);
        return 1;
    }
    const int passes = argc > 2 ? std::atoi(argv[2]) : 2000;

    std::size_t checksum = 0;
    double best_ns = 1e300;
    for (int run = 0; run < 5; ++run) {
        const auto start = std::chrono::steady_clock::now();
        for (int pass = 0; pass < passes; ++pass) {
            for (const Case& c : cases) {
                auto u = c.base ? corvane::url::parse(c.input, std::string_view(*c.base))
                                : corvane::url::parse(c.input);
                if (u) checksum += corvane::url::href(*u).size();
            }
        }
        const std::chrono::duration<double, std::nano> took =
            std::chrono::steady_clock::now() - start;
        best_ns = std::min(best_ns, took.count() / (static_cast<double>(passes) * cases.size()));
    }
    std::printf("%.1f\n", best_ns);
    std::fprintf(stderr, "corvane: %zu cases x %d passes, checksum %zu\n", cases.size(), passes,
                 checksum);
    return 0;
}
