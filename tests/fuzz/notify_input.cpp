// The --notify request on standard input, and the running window's answer
// to a handed-over one. The outcome is always one of the known lines.
#include "fuzz_check.h"
#include "shell/notification_mode.h"

using namespace corvane;

CORVANE_FUZZ_TARGET {
    const std::string_view input = fuzz::text_of(data, size);
    bool posted = false;
    const auto outcome = shell::notification_outcome(input, [&](const app::NotificationRequest&) {
        posted = true;
        return Status{};
    });
    FUZZ_CHECK((outcome.line == "posted") == posted);
    FUZZ_CHECK(outcome.line == "posted" || outcome.line == "failed input");
    const auto answered = shell::handed_over_outcome(input);
    FUZZ_CHECK(answered.exit_code >= 0 && answered.exit_code <= 3);
    return 0;
}
