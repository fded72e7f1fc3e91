// One line of the viewer's output: the ready line, a notify line, and the
// repair of bytes that are not UTF-8 for the status shown.
#include "common/text.h"
#include "fuzz_check.h"
#include "viewer/output_protocol.h"

using namespace corvane;

CORVANE_FUZZ_TARGET {
    const std::string_view line = fuzz::text_of(data, size);
    // The reader looks for the ready line in UTF-8 lines only.
    if (text::is_valid_utf8(line)) {
        if (const auto address = viewer::ready_line_address(line)) {
            FUZZ_CHECK(address->starts_with(viewer::kLoopbackPrefix));
            FUZZ_CHECK(address->find("?token=") != std::string::npos);
            FUZZ_CHECK(text::is_valid_utf8(*address));
        }
    }
    (void)viewer::notify_line_request(line);
    FUZZ_CHECK(text::is_valid_utf8(viewer::repair_utf8(line)));
    return 0;
}
