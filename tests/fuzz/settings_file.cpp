// The browser's settings file. Settings that are read are written, and what
// is written reads back to the same settings and is written the same again.
#include "browser/settings.h"
#include "fuzz_check.h"

using namespace corvane;

CORVANE_FUZZ_TARGET {
    const auto loaded = browser::parse_settings(fuzz::text_of(data, size));
    if (loaded.unusable || loaded.reset || loaded.save_blocked) return 0;
    const std::string written = browser::serialize_settings(loaded.settings);
    const auto again = browser::parse_settings(written);
    FUZZ_CHECK(!again.unusable && !again.reset && !again.save_blocked);
    FUZZ_CHECK(again.settings == loaded.settings);
    FUZZ_CHECK(browser::serialize_settings(again.settings) == written);
    return 0;
}
