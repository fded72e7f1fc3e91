// The browser's address field: whatever it resolves to is an address the
// URL parser reads back unchanged.
#include "browser/address_input.h"
#include "fuzz_check.h"
#include "url/url.h"

using namespace corvane;

CORVANE_FUZZ_TARGET {
    const std::string_view input = fuzz::text_of(data, size);
    for (const std::string_view engine : {std::string_view("duckduckgo"), std::string_view("bing"),
                                          std::string_view("unknown")}) {
        const auto resolved = browser::resolve_address_input(input, engine);
        if (!resolved) continue;
        const std::string address = url::href(*resolved);
        const auto again = url::parse(address);
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(url::href(*again) == address);
    }
    (void)browser::looks_like_host(input);
    return 0;
}
