#pragma once
// The line protocol of the login import helper: one JSON request per line on
// its input, and its output read line by line until the reply that carries
// the request's id. The logic works over any byte source and sink, so that it
// runs the same over a child's pipes and over an in-process stand-in.
//
// Request and reply lines may hold secrets: nothing here logs them.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/json.h"
#include "platform/fd.h"

namespace corvane::browser {

using Deadline = std::chrono::steady_clock::time_point;

// The failure of a helper request or of an import step.
struct ImportError {
    std::string code;     // upper case, e.g. "BROWSER_HELPER_FAILED"; the helper may send any text
    std::string message;  // the sentence shown to the person
    bool operator==(const ImportError&) const = default;
};

using HelperResult = std::expected<Json, ImportError>;

inline constexpr std::string_view kHelperFailedCode = "BROWSER_HELPER_FAILED";
// The message of a helper error that carries no text message.
inline constexpr std::string_view kImportCouldNotFinish = "The login import could not finish.";

// "BROWSER_HELPER_FAILED", "The login import helper stopped."
ImportError helper_stopped_error();

// How far one request may go: the longest reply line (without its line feed)
// and the time from the start of the request to the end of its reply, the
// writing of the request included.
struct WireLimits {
    std::size_t max_line_bytes = std::size_t{32} << 20;
    std::chrono::milliseconds request_time = std::chrono::seconds(120);
};

// The outcome of one read or write on the wire.
enum class WireIo { Done, Failed, TimedOut };

// Where request lines go.
class RequestSink {
public:
    virtual ~RequestSink() = default;
    // Writes all of `bytes`, continuing partial writes, before `deadline`.
    virtual WireIo write_all(std::string_view bytes, Deadline deadline) = 0;
};

// Where reply bytes come from.
class ReplySource {
public:
    virtual ~ReplySource() = default;
    // Waits until `deadline` for at least one byte; Done with 0 at the end of
    // the output.
    virtual WireIo read_some(std::span<char> buffer, std::size_t& got, Deadline deadline) = 0;
};

// The write end of a pipe: non-blocking writes, EPIPE and never SIGPIPE.
class PipeRequestSink final : public RequestSink {
public:
    explicit PipeRequestSink(platform::UniqueFd fd) : fd_(std::move(fd)) {}
    WireIo write_all(std::string_view bytes, Deadline deadline) override;

private:
    platform::UniqueFd fd_;
};

// The read end of a pipe.
class PipeReplySource final : public ReplySource {
public:
    explicit PipeReplySource(platform::UniqueFd fd) : fd_(std::move(fd)) {}
    WireIo read_some(std::span<char> buffer, std::size_t& got, Deadline deadline) override;

private:
    platform::UniqueFd fd_;
};

// Splits the reply bytes into lines, keeping what follows a line for the next.
class ReplyLines {
public:
    enum class Status {
        Line,     // `line` holds the bytes up to and including the line feed, or the
                  // last bytes of the output when no line feed follows them
        Ended,    // the output ended with nothing left
        Failed,   // the source failed
        TooLong,  // the line passed WireLimits::max_line_bytes
        TimedOut  // the deadline passed before the line was whole
    };

    ReplyLines(std::unique_ptr<ReplySource> source, std::size_t max_line_bytes);

    Status next(std::string& line, Deadline deadline);

private:
    std::unique_ptr<ReplySource> source_;
    std::size_t max_line_bytes_;
    std::string pending_;      // bytes read and not yet handed out
    std::size_t scanned_ = 0;  // prefix of pending_ known to hold no line feed
};

// Writing a request failed: refused before writing, or the sink failed.
struct RequestWriteError {
    enum class Kind { InvalidInput, Failed, TimedOut };
    Kind kind;
    std::string message;
};

// Writes `request` as one line of compact JSON (members in key order, no line
// feed inside) followed by a line feed. A value that is not an object, or an
// object with a top-level member `secrets`, is refused with InvalidInput and
// nothing is written; members nested deeper are not looked at.
std::expected<void, RequestWriteError> write_helper_request(RequestSink& sink, const Json& request,
                                                            Deadline deadline);

// Why no reply came.
enum class ReplyStop {
    Stopped,      // the output ended, a read failed, or a line was not UTF-8
    BoundPassed,  // a line over the length bound, or the deadline passed
};

// A reply, success or the helper's failure, or the reason there is none.
using ReplyOutcome = std::expected<HelperResult, ReplyStop>;

// Reads lines until the reply whose `id` is exactly `id` (an unsigned integer
// written without sign, fraction or exponent). Unreadable lines, values that
// are not objects and other ids are skipped.
ReplyOutcome read_helper_reply(ReplyLines& lines, std::uint64_t id, Deadline deadline);

}  // namespace corvane::browser
