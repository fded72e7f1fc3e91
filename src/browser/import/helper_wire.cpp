#include "browser/import/helper_wire.h"

#include <algorithm>
#include <array>
#include <optional>

#include "common/text.h"
#include "platform/pipe_io.h"

namespace corvane::browser {

namespace {

constexpr std::string_view kRefusedRequest =
    "a helper request header must be an object without secrets";

std::chrono::milliseconds time_left(Deadline deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

// The reply of one parsed line, or none when the line answers another request.
std::optional<HelperResult> reply_for(const Json& value, std::uint64_t id) {
    if (json::u64_member(value, "id") != id) return std::nullopt;
    if (json::bool_member(value, "ok") == true) {
        const auto result = value.find("result");
        return HelperResult(result == value.end() ? Json() : *result);
    }
    ImportError error{std::string(kHelperFailedCode), std::string(kImportCouldNotFinish)};
    if (const auto detail = value.find("error"); detail != value.end() && detail->is_object()) {
        if (auto code = json::string_member(*detail, "code")) error.code = std::move(*code);
        if (auto message = json::string_member(*detail, "message")) {
            error.message = std::move(*message);
        }
    }
    return HelperResult(std::unexpected(std::move(error)));
}

}  // namespace

ImportError helper_stopped_error() {
    return {std::string(kHelperFailedCode), "The login import helper stopped."};
}

WireIo PipeRequestSink::write_all(std::string_view bytes, Deadline deadline) {
    const auto written = platform::write_within(fd_.get(), bytes, time_left(deadline));
    if (written) return WireIo::Done;
    return written.error() == platform::kTimedOut ? WireIo::TimedOut : WireIo::Failed;
}

WireIo PipeReplySource::read_some(std::span<char> buffer, std::size_t& got, Deadline deadline) {
    const auto read = platform::read_some_until(fd_.get(), buffer, deadline);
    if (!read) return read.error() == platform::kTimedOut ? WireIo::TimedOut : WireIo::Failed;
    got = *read;
    return WireIo::Done;
}

ReplyLines::ReplyLines(std::unique_ptr<ReplySource> source, std::size_t max_line_bytes)
    : source_(std::move(source)), max_line_bytes_(max_line_bytes) {}

ReplyLines::Status ReplyLines::next(std::string& line, Deadline deadline) {
    line.clear();
    std::array<char, 64 * 1024> chunk{};
    while (true) {
        const auto feed = pending_.find('\n', scanned_);
        if (feed != std::string::npos) {
            if (feed > max_line_bytes_) return Status::TooLong;
            line.assign(pending_, 0, feed + 1);
            pending_.erase(0, feed + 1);
            scanned_ = 0;
            return Status::Line;
        }
        scanned_ = pending_.size();
        if (pending_.size() > max_line_bytes_) return Status::TooLong;

        std::size_t got = 0;
        // Never read far past the bound: a line that passes it is refused
        // without holding more of it.
        const std::size_t room = std::min(chunk.size(), max_line_bytes_ + 1 - pending_.size());
        switch (source_->read_some(std::span(chunk.data(), room), got, deadline)) {
            case WireIo::Failed: return Status::Failed;
            case WireIo::TimedOut: return Status::TimedOut;
            case WireIo::Done: break;
        }
        if (got == 0) {
            if (pending_.empty()) return Status::Ended;
            line = std::move(pending_);
            pending_.clear();
            scanned_ = 0;
            return Status::Line;
        }
        pending_.append(chunk.data(), got);
    }
}

std::expected<void, RequestWriteError> write_helper_request(RequestSink& sink, const Json& request,
                                                            Deadline deadline) {
    if (!request.is_object() || request.contains("secrets")) {
        return std::unexpected(RequestWriteError{RequestWriteError::Kind::InvalidInput,
                                                 std::string(kRefusedRequest)});
    }
    std::string line = json::dump(request);
    line.push_back('\n');
    switch (sink.write_all(line, deadline)) {
        case WireIo::Done: return {};
        case WireIo::TimedOut:
            return std::unexpected(
                RequestWriteError{RequestWriteError::Kind::TimedOut, "timed out"});
        case WireIo::Failed: break;
    }
    return std::unexpected(
        RequestWriteError{RequestWriteError::Kind::Failed, "the helper's input is closed"});
}

ReplyOutcome read_helper_reply(ReplyLines& lines, std::uint64_t id, Deadline deadline) {
    std::string line;
    while (true) {
        switch (lines.next(line, deadline)) {
            case ReplyLines::Status::Line: break;
            case ReplyLines::Status::Ended:
            case ReplyLines::Status::Failed: return std::unexpected(ReplyStop::Stopped);
            case ReplyLines::Status::TooLong:
            case ReplyLines::Status::TimedOut: return std::unexpected(ReplyStop::BoundPassed);
        }
        // A line that is not UTF-8 means the helper is broken: stop, never skip.
        if (!text::is_valid_utf8(line)) return std::unexpected(ReplyStop::Stopped);
        if (const auto value = json::parse(line)) {
            if (auto reply = reply_for(*value, id)) return std::move(*reply);
        }
        // A helper that writes faster than this reads never lets a read wait,
        // so the deadline is checked here too, after each line that answered
        // nothing.
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::unexpected(ReplyStop::BoundPassed);
        }
    }
}

}  // namespace corvane::browser
