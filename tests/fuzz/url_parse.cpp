// The URL parser, alone and against a base. A parsed URL serialises to an
// address that parses back to the same URL.
#include "fuzz_check.h"
#include "url/url.h"

using namespace corvane;

namespace {

void check_round_trip(const url::Url& parsed) {
    const std::string address = url::href(parsed);
    const auto again = url::parse(address);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(url::href(*again) == address);
}

}  // namespace

CORVANE_FUZZ_TARGET {
    const std::string_view input = fuzz::text_of(data, size);
    if (const auto parsed = url::parse(input)) check_round_trip(*parsed);
    static const url::Url base = *url::parse("http://user@example.org:81/a/b?q#f");
    if (const auto relative = url::parse(input, &base)) check_round_trip(*relative);
    return 0;
}
