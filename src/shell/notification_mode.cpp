#include "shell/notification_mode.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include "common/json.h"
#include "common/text.h"
#include "config/application.h"
#include "platform/environment.h"

namespace corvane::shell {

namespace {

constexpr int kExitPosted = 0;
constexpr int kExitInput = 2;
constexpr int kExitToast = 3;
constexpr std::string_view kPosted = "posted";
constexpr std::string_view kFailedInput = "failed input";
constexpr std::string_view kNoAnswer = "failed the running window did not answer";

std::optional<app::NotificationRequest> read_request(std::string_view input) {
    const std::optional<Json> value = json::parse(input);
    if (!value) return std::nullopt;
    return app::parse_notification_request(*value);
}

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

// Valid UTF-8 without control characters, line breaks among them.
bool is_one_line(std::string_view text) {
    if (!text::is_valid_utf8(text)) return false;
    for (std::size_t pos = 0; pos < text.size();) {
        if (text::is_control(text::decode_next(text, pos))) return false;
    }
    return true;
}

void write_standard_output(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

NotificationOutcome posted_outcome(const app::NotificationRequest& request,
                                   const app::ToastPoster& post) {
    const Status posted = post(request);
    if (!posted) return {"failed " + posted.error(), kExitToast};
    return {std::string(kPosted), kExitPosted};
}

}  // namespace

NotificationOutcome notification_outcome(std::string_view input, const app::ToastPoster& post) {
    const auto request = read_request(input);
    if (!request) return {std::string(kFailedInput), kExitInput};
    return posted_outcome(*request, post);
}

NotificationOutcome handed_over_outcome(std::string_view answer) {
    if (answer == kPosted) return {std::string(kPosted), kExitPosted};
    if (answer == kFailedInput) return {std::string(kFailedInput), kExitInput};
    // Printed as it came, so only when it is one line of text.
    if (answer.starts_with("failed ") && is_one_line(answer)) {
        return {std::string(answer), kExitToast};
    }
    return {std::string(kNoAnswer), kExitToast};
}

fw::AskingHandler notify_hand_over_handler(std::shared_ptr<app::NotificationPoster> notifications) {
    return [notifications](fw::App&, const fw::HandOver& hand_over, fw::HandOverAnswer answer) {
        if (hand_over.args.size() != 3 || hand_over.args[1] != "--notify" || !notifications) {
            return answer.decline();
        }
        const auto request = read_request(hand_over.args[2]);
        if (!request) return answer(std::string(kFailedInput));
        // Shown only while its asker still waits for the outcome, which
        // then comes within one call to the server.
        static_assert(app::kNotificationCallTimeout <= fw::kHandOverAnswerAfterAct);
        const bool queued = notifications->post(
            *request, app::ToastSource::Viewer,
            [answer](const Status& posted) {
                answer(posted ? std::string(kPosted) : "failed " + posted.error());
            },
            [answer] { return answer.wanted(); });
        if (!queued) answer("failed too many notifications are waiting");
    };
}

int run_notification_mode() {
    const std::optional<std::string> input = read_standard_input();
    const auto request = input ? read_request(*input) : std::nullopt;
    NotificationOutcome outcome{std::string(kFailedInput), kExitInput};
    if (request) {
        // A running window posts it as its own, so that its click has a
        // program to open the place in.
        // One that takes no such hand-over (an earlier release) closes
        // without an answer; then this start posts it, as with no window.
        const auto folder = fw::single_instance_folder(platform::Environment::current(),
                                                       config::kIdentifier);
        const fw::Asked asked =
            folder ? fw::ask_running_instance(*folder, config::kIdentifier,
                                              {"corvane-desktop", "--notify", *input})
                   : fw::Asked{};
        switch (asked.kind) {
            case fw::Asked::Kind::NotTaken:
                outcome = posted_outcome(*request, app::post_toast);
                break;
            case fw::Asked::Kind::Answered:
                outcome = handed_over_outcome(asked.answer);
                break;
            case fw::Asked::Kind::Unanswered:
                outcome = {std::string(kNoAnswer), kExitToast};
                break;
        }
    }
    write_standard_output(outcome.line + "\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return outcome.exit_code;
}

}  // namespace corvane::shell
