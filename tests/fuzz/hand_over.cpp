// The single-instance hand-over as a second start sends it: what is read is
// written back to the same bytes' meaning.
#include "framework/plugins/single_instance.h"
#include "fuzz_check.h"

using namespace corvane;

CORVANE_FUZZ_TARGET {
    const auto hand_over = fw::decode_hand_over(fuzz::text_of(data, size));
    if (!hand_over) return 0;
    const auto again = fw::decode_hand_over(fw::encode_hand_over(*hand_over));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *hand_over);
    return 0;
}
