// A site's key from a host: every key made is its own key.
#include "browser/site_keys.h"
#include "fuzz_check.h"

using namespace corvane;

CORVANE_FUZZ_TARGET {
    const auto key = browser::normalize_site_host(fuzz::text_of(data, size));
    if (!key) return 0;
    FUZZ_CHECK(browser::normalize_site_host(*key) == key);
    return 0;
}
