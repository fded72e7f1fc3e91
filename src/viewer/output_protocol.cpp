/*
 * Turns the raw bytes of the viewer's pipes into lines and picks out the ones that carry meaning.
 * Each reader thread feeds its own LineSplitter chunk by chunk and calls finish once at the end of
 * the stream. The parsing functions keep no state, while LastLinesBuffer is shared by the two
 * threads and does its work under its lock.
 */
#include "viewer/output_protocol.h"

#include "common/json.h"
#include "common/text.h"

namespace corvane::viewer {

std::vector<OutputLine> LineSplitter::feed(std::string_view bytes) {
    std::vector<OutputLine> lines;
    while (!bytes.empty()) {
        started_ = true;
        const std::size_t newline = bytes.find('\n');
        append(bytes.substr(0, newline));
        if (newline == std::string_view::npos) break;
        lines.push_back(take(/*line_feed=*/true));
        bytes.remove_prefix(newline + 1);
    }
    return lines;
}

std::optional<OutputLine> LineSplitter::finish() {
    // Output that ended with a line feed has no line left, so "a\n" gives one line and not an
    // extra empty one.
    if (!started_) return std::nullopt;
    return take(/*line_feed=*/false);
}

void LineSplitter::append(std::string_view piece) {
    // One byte beyond the limit is kept, for a carriage return before the line feed.
    const std::size_t room = max_ + 1 - current_.size();
    // Once the line has overflowed, room is 0: the rest of it is discarded, so memory stays
    // bounded however long it runs.
    if (piece.size() > room) {
        current_.append(piece.substr(0, room));
        overflow_ = true;
    } else {
        current_.append(piece);
    }
}

OutputLine LineSplitter::take(bool line_feed) {
    OutputLine line{std::exchange(current_, {}), false};
    // After an overflow the last byte kept is not the line's end, so a carriage return there is
    // not stripped. With a limit of 4, "abcd\r\n" gives "abcd" uncut, while "abcde\n" gives "abcd"
    // marked cut.
    if (line_feed && !overflow_ && line.bytes.ends_with('\r')) line.bytes.pop_back();
    if (overflow_ || line.bytes.size() > max_) {
        line.bytes.resize(max_);
        line.cut = true;
    }
    overflow_ = false;
    started_ = false;
    return line;
}

std::string repair_utf8(std::string_view bytes) {
    if (text::is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t pos = 0;
    while (pos < bytes.size()) text::append_utf8(out, text::decode_next(bytes, pos));
    return out;
}

std::optional<std::string> ready_line_address(std::string_view line) {
    const std::size_t start = line.find(kLoopbackPrefix);
    if (start == std::string_view::npos) return std::nullopt;
    std::size_t end = start + kLoopbackPrefix.size();
    while (end < line.size()) {
        std::size_t next = end;
        // decode_next moves `next` past the character, while `end` stays before it, so the white
        // space is left out of the address.
        if (text::is_white_space(text::decode_next(line, next))) break;
        end = next;
    }
    std::string address(line.substr(start, end - start));
    // Only the first loopback address is looked at: one without a token hides a later one on the
    // same line.
    if (address.find("?token=") == std::string::npos) return std::nullopt;
    return address;
}

std::optional<app::NotificationRequest> notify_line_request(std::string_view line) {
    if (!line.starts_with(kNotifyPrefix)) return std::nullopt;
    const auto value = json::parse(line.substr(kNotifyPrefix.size()));
    if (!value) return std::nullopt;
    return app::parse_notification_request(*value);
}

std::string early_exit_message(const std::vector<std::string>& last_lines) {
    std::string joined;
    for (std::size_t i = 0; i < last_lines.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += last_lines[i];
    }
    std::string message(kEarlyExitMessage);
    if (!joined.empty()) message += "\n\n" + joined;
    return message;
}

void LastLinesBuffer::add(std::string line) {
    auto kept = lines.lock();
    if (kept.broken()) return;
    while (kept->size() >= kLastLinesKept) kept->pop_front();
    kept->push_back(std::move(line));
}

std::vector<std::string> LastLinesBuffer::snapshot() {
    // The lines are copied under the lock, so the caller can use them while the error reader goes
    // on adding.
    auto kept = lines.lock();
    if (kept.broken()) return {};
    return {kept->begin(), kept->end()};
}

}  // namespace corvane::viewer
