// The stored appearance preference, read back at start-up.
#include "fuzz_check.h"
#include "shell/appearance.h"

using namespace corvane;

CORVANE_FUZZ_TARGET {
    (void)shell::parse_stored_appearance(fuzz::text_of(data, size));
    return 0;
}
