#pragma once
// The viewer runtime's output, line by line: the ready line that gives the
// viewer address, notification requests, and the standard-error lines kept
// for the early-exit report.
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/guarded.h"
#include "app/notification.h"

namespace corvane::viewer {

inline constexpr std::size_t kReadBufferBytes = 8 * 1024;
// A longer line is cut here: standard error keeps its beginning, standard
// output drops it.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;
inline constexpr std::string_view kNotifyPrefix = "CORVANE_DESKTOP_NOTIFY ";
inline constexpr std::string_view kLoopbackPrefix = "http://127.0.0.1:";
inline constexpr std::size_t kLastLinesKept = 5;
inline constexpr std::string_view kEarlyExitMessage =
    "Corvane's local viewer stopped before opening.\n"
    "Reopen the app. If the problem continues, reinstall the complete app.";

struct OutputLine {
    std::string bytes;
    bool cut = false;  // longer than the limit: only its first bytes are here
};

// Splits a byte stream into lines. A line ends with a line feed, and a
// carriage return right before it goes with it; the last line may end
// without a line feed (a carriage return at its end then stays).
class LineSplitter {
public:
    explicit LineSplitter(std::size_t max_line_bytes = kMaxLineBytes) : max_(max_line_bytes) {}

    // The lines that `bytes` completes, in order.
    std::vector<OutputLine> feed(std::string_view bytes);
    // At the end of the stream: the unterminated last line, if any.
    std::optional<OutputLine> finish();

private:
    void append(std::string_view piece);
    OutputLine take(bool line_feed);

    std::size_t max_;
    std::string current_;
    bool overflow_ = false;  // the current line went beyond the limit
    bool started_ = false;   // the current line has begun
};

// Invalid UTF-8 sequences replaced by U+FFFD.
std::string repair_utf8(std::string_view bytes);

// The viewer address of a ready line: from the first "http://127.0.0.1:" to
// the first Unicode white space after it (or the end), when that text holds
// "?token=". The line must be valid UTF-8.
std::optional<std::string> ready_line_address(std::string_view line);

// The request of a notify line: "CORVANE_DESKTOP_NOTIFY " and one JSON value
// that is a valid notification request. None for any other line.
std::optional<app::NotificationRequest> notify_line_request(std::string_view line);

// The early-exit message, with the last error lines after a blank line.
std::string early_exit_message(const std::vector<std::string>& last_lines);

// The last five lines of one viewer child's standard error.
struct LastLinesBuffer {
    Guarded<std::deque<std::string>> lines;

    // Keeps `line`, dropping the oldest beyond five; a broken lock keeps nothing.
    void add(std::string line);
    // The lines, oldest first; a broken lock gives none.
    std::vector<std::string> snapshot();
};

}  // namespace corvane::viewer
