// The broker interface document that the limits are read from.
#include "browser/broker/limits.h"
#include "fuzz_check.h"

using namespace corvane;

CORVANE_FUZZ_TARGET {
    (void)browser::load_broker_limits_from(fuzz::text_of(data, size));
    return 0;
}
