#include "shell/notification_mode.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include "common/json.h"

namespace corvane::shell {

namespace {

constexpr int kExitPosted = 0;
constexpr int kExitInput = 2;
constexpr int kExitToast = 3;

// All of standard input; none on a read error or past the limit.
std::optional<std::string> read_standard_input() {
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n == 0) return text;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (text.size() + static_cast<std::size_t>(n) > kNotificationInputLimit) {
            return std::nullopt;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

void write_standard_output(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

NotificationOutcome notification_outcome(std::string_view input, const app::ToastPoster& post) {
    const NotificationOutcome bad_input{"failed input", kExitInput};
    const std::optional<Json> value = json::parse(input);
    if (!value) return bad_input;
    const std::optional<app::NotificationRequest> request = app::parse_notification_request(*value);
    if (!request) return bad_input;
    const Status posted = post(*request);
    if (!posted) return {"failed " + posted.error(), kExitToast};
    return {"posted", kExitPosted};
}

int run_notification_mode() {
    const std::optional<std::string> input = read_standard_input();
    const NotificationOutcome outcome = input ? notification_outcome(*input, app::post_toast)
                                              : NotificationOutcome{"failed input", kExitInput};
    write_standard_output(outcome.line + "\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return outcome.exit_code;
}

}  // namespace corvane::shell
