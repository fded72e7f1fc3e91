#pragma once
// The URL invariant that more than one target checks: an address that a URL
// serialises to parses back to the same address.
#include <string>

#include "fuzz_check.h"
#include "url/url.h"

namespace corvane::fuzz {

inline void check_url_reads_back(const url::Url& parsed) {
    const std::string address = url::href(parsed);
    const auto again = url::parse(address);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(url::href(*again) == address);
}

}  // namespace corvane::fuzz
