#pragma once
// The one-shot notification mode ("--notify"): one request on standard input,
// one toast, one outcome line on standard output.
#include <cstddef>
#include <string>
#include <string_view>

#include <memory>

#include "app/notification_poster.h"
#include "app/toast_poster.h"
#include "framework/plugins/single_instance.h"

namespace corvane::shell {

// Standard input beyond this many bytes is not a request.
inline constexpr std::size_t kNotificationInputLimit = std::size_t{1} << 20;

struct NotificationOutcome {
    std::string line;  // "posted", "failed input" or "failed " + the poster's failure text
    int exit_code = 0;  // 0, 2 or 3 respectively
};

// Reads the whole input as one JSON request and posts it with `post`.
NotificationOutcome notification_outcome(std::string_view input, const app::ToastPoster& post);

// The outcome of a request handed to the running window, from its answer:
// an outcome line of its own, else (it came too late, or is not one line of
// text) that the window did not answer.
NotificationOutcome handed_over_outcome(std::string_view answer);

// The running window's side: a `--notify` start hands it its request (the
// arguments: program, "--notify", the input), which it posts as its own
// toast, so that a click on it opens its place there, unless its asker has
// given up by the time it would be shown; the answer is the outcome line.
// Other asking hand-overs are declined.
fw::AskingHandler notify_hand_over_handler(std::shared_ptr<app::NotificationPoster> notifications);

// Reads standard input; hands a valid request to the running window when
// there is one, else (also when the window closes without an answer, as
// one of an earlier release does) posts the toast itself; writes the
// outcome line, pauses 100 ms and returns the exit code.
int run_notification_mode();

}  // namespace corvane::shell
