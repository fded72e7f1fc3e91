#pragma once
// The one-shot notification mode ("--notify"): one request on standard input,
// one toast, one outcome line on standard output.
#include <cstddef>
#include <string>
#include <string_view>

#include "app/toast_poster.h"

namespace corvane::shell {

// Standard input beyond this many bytes is not a request.
inline constexpr std::size_t kNotificationInputLimit = std::size_t{1} << 20;

struct NotificationOutcome {
    std::string line;  // "posted", "failed input" or "failed " + the poster's failure text
    int exit_code = 0;  // 0, 2 or 3 respectively
};

// Reads the whole input as one JSON request and posts it with `post`.
NotificationOutcome notification_outcome(std::string_view input, const app::ToastPoster& post);

// Reads standard input, posts the toast, writes the outcome line, pauses 100 ms
// and returns the exit code.
int run_notification_mode();

}  // namespace corvane::shell
