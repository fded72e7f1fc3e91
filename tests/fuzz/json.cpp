// JSON reading: whatever is accepted is written back and read again as the
// same value.
#include "common/json.h"
#include "fuzz_check.h"

using namespace corvane;

CORVANE_FUZZ_TARGET {
    const auto value = json::parse(fuzz::text_of(data, size));
    if (!value) return 0;
    const std::string written = json::dump(*value);
    const auto again = json::parse(written);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(json::dump(*again) == written);
    return 0;
}
