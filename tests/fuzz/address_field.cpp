// The browser's address field: whatever it resolves to is an address the
// URL parser reads back unchanged.
#include "browser/address_input.h"
#include "fuzz_check.h"
#include "url_check.h"

using namespace corvane;

CORVANE_FUZZ_TARGET {
    const std::string_view input = fuzz::text_of(data, size);
    for (const std::string_view engine : {std::string_view("duckduckgo"), std::string_view("bing"),
                                          std::string_view("unknown")}) {
        if (const auto resolved = browser::resolve_address_input(input, engine)) {
            fuzz::check_url_reads_back(*resolved);
        }
    }
    (void)browser::looks_like_host(input);
    return 0;
}
