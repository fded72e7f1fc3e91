/*
 * Checks the path from raw output bytes of the viewer process to what is read from them. Chunks go
 * through LineSplitter, which yields whole lines with a length cap; a line may then hold the ready
 * address or a notify request. LastLinesBuffer keeps the latest lines for the early exit message,
 * and repair_utf8 replaces bytes that are not valid UTF-8.
 */
#include "viewer/output_protocol.h"

#include <gtest/gtest.h>

namespace corvane::viewer {
namespace {

struct Lines {
    std::vector<std::string> lines;
    // Runs parallel to lines: cut[i] tells whether lines[i] lost bytes to the limit.
    std::vector<bool> cut;
    std::optional<std::string> last;
    bool operator==(const Lines&) const = default;
};

// Chunks must be fed in order and finish() called last, since it hands out what follows the final
// line feed. Only the bytes of that rest are kept here, not its cut flag.
Lines split(const std::vector<std::string>& chunks, std::size_t max = kMaxLineBytes) {
    LineSplitter splitter(max);
    Lines out;
    for (const auto& chunk : chunks) {
        for (auto& line : splitter.feed(chunk)) {
            out.lines.push_back(line.bytes);
            out.cut.push_back(line.cut);
        }
    }
    if (auto last = splitter.finish()) out.last = last->bytes;
    return out;
}

TEST(ViewerOutputLines, SplitsOnLineFeedsAndDropsTheCarriageReturnBeforeOne) {
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
        std::optional<std::string> last;
    };
    // A carriage return is dropped only directly before a line feed, and only one of them, so
    // "x\r\r\n" leaves "x\r". The pair may be split between reads: "c\r" then "\nd" still ends the
    // line as "abc".
    const Case cases[] = {
        {{"a\nb\r\nc"}, {"a", "b"}, "c"},
        {{"a\r"}, {}, "a\r"},  // the last line keeps a carriage return without a line feed
        {{"\n\n"}, {"", ""}, std::nullopt},
        {{""}, {}, std::nullopt},
        {{"x\r\r\n"}, {"x\r"}, std::nullopt},
        {{"ab", "c\r", "\nd"}, {"abc"}, "d"},  // a line across reads
        {{"a", "", "b\n"}, {"ab"}, std::nullopt},
    };
    for (const auto& c : cases) {
        const Lines got = split(c.chunks);
        EXPECT_EQ(got.lines, c.lines) << testing::PrintToString(c.chunks);
        EXPECT_EQ(got.last, c.last) << testing::PrintToString(c.chunks);
    }
}

TEST(ViewerOutputLines, LongLinesAreCutAtTheLimit) {
    struct Case {
        std::vector<std::string> chunks;
        Lines expected;
    };
    // With a limit of 4, "abcd\r\n" is not cut, because the dropped carriage return does not
    // count. Once a line is cut, its remaining bytes are discarded across chunks up to the line
    // feed, so "ok" starts afresh.
    const Case cases[] = {
        {{"abcd\n"}, {{"abcd"}, {false}, std::nullopt}},
        {{"abcd\r\n"}, {{"abcd"}, {false}, std::nullopt}},
        {{"abcde\n", "hi\n"}, {{"abcd", "hi"}, {true, false}, std::nullopt}},
        {{"ab", "cdef", "gh", "\nok"}, {{"abcd"}, {true}, "ok"}},
        {{"abcdefgh"}, {{}, {}, "abcd"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split(c.chunks, 4), c.expected) << testing::PrintToString(c.chunks);
    }
}

TEST(ViewerOutputLines, ReadyLineAddress) {
    struct Case {
        const char* line;
        std::optional<std::string> address;
    };
    // The address may start in the middle of a word and ends at white space, including the
    // non-ASCII U+00A0 and U+3000. The token must lie within that stretch: a ?token=x after a
    // space does not help.
    const Case cases[] = {
        {"Corvane is running at http://127.0.0.1:7824/?token=abc and more words",
         "http://127.0.0.1:7824/?token=abc"},
        {"xhttp://127.0.0.1:5/?token=t", "http://127.0.0.1:5/?token=t"},
        {"http://127.0.0.1:7824/?token=abc\tafter", "http://127.0.0.1:7824/?token=abc"},
        {"http://127.0.0.1:7824/?token=abc\u00a0after", "http://127.0.0.1:7824/?token=abc"},
        {"http://127.0.0.1:7824/?token=ab\u3000c", "http://127.0.0.1:7824/?token=ab"},
        {"http://127.0.0.1:7824/ has no token ?token=x", std::nullopt},
        {"http://localhost:7824/?token=abc", std::nullopt},
        // Only the first address of a line counts.
        {"http://127.0.0.1:1/x then http://127.0.0.1:2/?token=t", std::nullopt},
        {"nothing here", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ready_line_address(c.line), c.address) << c.line;
}

TEST(ViewerOutputLines, NotifyLineRequest) {
    struct Case {
        const char* line;
        std::optional<std::string> title;
    };
    // The marker must open the line in exact case and be followed by white space, and the rest
    // must be one JSON object with a title that is not blank. Further keys such as wait_seconds do
    // no harm.
    const Case cases[] = {
        {R"(CORVANE_DESKTOP_NOTIFY {"title":"Hi"})", "Hi"},
        {"CORVANE_DESKTOP_NOTIFY  \t{\"title\":\"Hi\",\"wait_seconds\":5}  ", "Hi"},
        {R"(CORVANE_DESKTOP_NOTIFY{"title":"Hi"})", std::nullopt},
        {"CORVANE_DESKTOP_NOTIFY ", std::nullopt},
        {"CORVANE_DESKTOP_NOTIF", std::nullopt},
        {R"(CORVANE_DESKTOP_NOTIFY {"title":"Hi"} trailing)", std::nullopt},
        {R"(CORVANE_DESKTOP_NOTIFY {"title":" \t"})", std::nullopt},
        {R"(CORVANE_DESKTOP_NOTIFY ["title"])", std::nullopt},
        {R"(corvane_desktop_notify {"title":"Hi"})", std::nullopt},
        {R"(x CORVANE_DESKTOP_NOTIFY {"title":"Hi"})", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto request = notify_line_request(c.line);
        // A refused line becomes nullopt, so one comparison covers both the refusal and the title.
        EXPECT_EQ(request ? std::optional(request->title) : std::nullopt, c.title) << c.line;
    }
}

TEST(ViewerOutputLines, EarlyExitMessageAndTheLastFiveLines) {
    const std::string message(kEarlyExitMessage);
    EXPECT_EQ(message.size(), 116u);

    LastLinesBuffer buffer;
    EXPECT_EQ(early_exit_message(buffer.snapshot()), message);
    // Seven lines go in and the oldest two, a and b, fall out.
    for (const char* line : {"a", "b", "c", "d", "e", "f", "g"}) buffer.add(line);
    EXPECT_EQ(early_exit_message(buffer.snapshot()), message + "\n\nc\nd\ne\nf\ng");
    // Empty lines still count: two line feeds after the message, then one between the two empty
    // lines, make three.
    EXPECT_EQ(early_exit_message({"", ""}), message + "\n\n\n");

    // A broken lock counts as an empty buffer and keeps nothing more.
    buffer.lines.lock().mark_broken();
    buffer.add("h");
    EXPECT_TRUE(buffer.snapshot().empty());
}

TEST(ViewerOutputLines, RepairReplacesOnlyBadBytes) {
    EXPECT_EQ(repair_utf8("plain \u00e9\u2028"), "plain \u00e9\u2028");
    // The literal is split because a hex escape takes every hex digit that follows, and b would be
    // read as part of \xff.
    EXPECT_EQ(repair_utf8("a\xff"
                          "b"),
              "a\uFFFDb");
    // Each of the three bytes gets its own replacement character, not one for the whole sequence.
    EXPECT_EQ(repair_utf8("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");  // a surrogate
}

}  // namespace
}  // namespace corvane::viewer
