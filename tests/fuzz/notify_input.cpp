// The --notify request on standard input, and the running window's answer
// to a handed-over one. The outcome is always one line, one of the known
// ones, with its own exit code; only the answer "posted" counts as posted.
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
    const std::string& line = answered.line;
    FUZZ_CHECK((answered.exit_code == 0) == (input == "posted"));
    FUZZ_CHECK(answered.exit_code == (line == "posted"         ? 0
                                      : line == "failed input" ? 2
                                                               : 3));
    FUZZ_CHECK(line == "posted" || line.starts_with("failed "));
    FUZZ_CHECK(line.find_first_of("\n\r") == std::string::npos);
    return 0;
}
