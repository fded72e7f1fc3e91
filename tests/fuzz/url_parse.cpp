// The URL parser, alone and against a base. A parsed URL serialises to an
// address that parses back to the same URL.
#include "fuzz_check.h"
#include "url/url.h"
#include "url_check.h"

using namespace corvane;

CORVANE_FUZZ_TARGET {
    const std::string_view input = fuzz::text_of(data, size);
    if (const auto parsed = url::parse(input)) fuzz::check_url_reads_back(*parsed);
    static const url::Url base = *url::parse("http://user@example.org:81/a/b?q#f");
    if (const auto relative = url::parse(input, &base)) fuzz::check_url_reads_back(*relative);
    return 0;
}
