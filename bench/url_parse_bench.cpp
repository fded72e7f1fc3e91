// Parse throughput over the inputs of the URL conformance suite.
//
// Usage: bench_url_parse <urltestdata.json> [passes]
// Each pass parses every case that is expected to succeed, with its base given
// as text (parsed again each time, as `new URL(input, base)` does), and
// serialises the result. Prints the best of five runs in nanoseconds per URL;
// bench/url_parse.sh runs bench/url_parse.js over the same cases beside it.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/json.h"
#include "support/url_suite.h"
#include "url/url.h"

namespace {

struct Case {
    std::string input;
    std::optional<std::string> base;
};

// The cases that are expected to parse.
std::vector<Case> load_cases(const char* path) {
    std::vector<Case> cases;
    const auto json = corvane::test::load_url_suite(path);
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
        best_ns = std::min(best_ns, took.count() / (static_cast<double>(passes) * static_cast<double>(cases.size())));
    }
    std::printf("%.1f\n", best_ns);
    std::fprintf(stderr, "corvane: %zu cases x %d passes, checksum %zu\n", cases.size(), passes,
                 checksum);
    return 0;
}
