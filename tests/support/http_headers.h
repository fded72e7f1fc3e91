#pragma once
// Request headers as HTTP compares them, for tests that check what a client
// sent: names without regard to case, and different names without regard to
// their order (the client library writes the well-known names first, in
// their usual capitals). Values and repeats of one name stay exact.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

inline Headers comparable_headers(Headers headers) {
    for (auto& header : headers) {
        std::ranges::transform(header.first, header.first.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    std::ranges::stable_sort(headers, {}, &std::pair<std::string, std::string>::first);
    return headers;
}

// Headers the client library adds of itself (compared in lower case).
inline bool added_by_client_library(std::string_view lower_name) {
    return lower_name == "host" || lower_name == "accept" || lower_name == "connection";
}

}  // namespace corvane::test
