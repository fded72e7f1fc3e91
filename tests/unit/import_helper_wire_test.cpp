/*
 * Tests the line protocol spoken with the import helper: each request is one line of JSON with an
 * id, and the reply is the line that carries the same id. The reading half is driven by scripted
 * sources that decide where reads break, when output ends and when it falls silent. The writing
 * half uses a sink that records bytes or fails on demand. Whole exchanges then run over real
 * pipes, with a thread acting as the helper. Shared by all of these are the rules that ids are
 * used up in order, that lines have a maximum length, and that a request which runs out of time
 * halts the helper for good.
 */
#include "browser/import/helper_wire.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <thread>
#include <vector>

#include "browser/import/helper_process.h"
#include "platform/pipe_io.h"

namespace corvane::browser {
namespace {

using namespace std::chrono_literals;

// A limit that the tests are not meant to reach. The scripted sources and the recording sink
// ignore the deadline they are given.
Deadline far_deadline() {
    return std::chrono::steady_clock::now() + 60s;
}

// Hands out a fixed output in pieces of `chunk` bytes, then the end of the
// output, or a silence that lasts until the deadline.
class ScriptedSource final : public ReplySource {
public:
    // The piece size must be above zero, because a read that yields no bytes is how a source
    // reports the end of its output.
    ScriptedSource(std::string output, std::size_t chunk, bool silent_at_end)
        : output_(std::move(output)), chunk_(chunk), silent_at_end_(silent_at_end) {}

    WireIo read_some(std::span<char> buffer, std::size_t& got, Deadline) override {
        // The timeout is reported at once instead of being waited for, which keeps the test quick.
        // The byte count is left untouched in this case.
        if (position_ == output_.size() && silent_at_end_) return WireIo::TimedOut;
        // The smallest of three bounds: room in the buffer, the piece size and what is left. Once
        // the output is used up it is 0, and Done with 0 bytes means the end.
        got = std::min({buffer.size(), chunk_, output_.size() - position_});
        std::copy_n(output_.data() + position_, got, buffer.data());
        position_ += got;
        return WireIo::Done;
    }

private:
    std::string output_;
    std::size_t chunk_;
    bool silent_at_end_;
    std::size_t position_ = 0;
};

// Keeps every byte written; the first write ends as told.
class RecordingSink final : public RequestSink {
public:
    // The string is borrowed and must outlive the sink. It lives in the test so that the bytes can
    // still be read after the sink has been handed to a HelperProcess.
    explicit RecordingSink(std::string* bytes, WireIo first = WireIo::Done)
        : bytes_(bytes), next_(first) {}
    WireIo write_all(std::string_view bytes, Deadline) override {
        // Only the first write gets the scripted outcome; the exchange leaves Done for those that
        // follow. A write that does not end in Done records nothing.
        const WireIo outcome = std::exchange(next_, WireIo::Done);
        if (outcome == WireIo::Done) bytes_->append(bytes);
        return outcome;
    }

private:
    std::string* bytes_;
    WireIo next_;
};

// Each call starts with a fresh reader, so no buffered bytes pass from one case to the next. The
// id is the one waited for, not one put into the output.
ReplyOutcome read_reply(std::string output, std::uint64_t id, std::size_t chunk = 4096,
                        std::size_t max_line = 1024, bool silent_at_end = false) {
    ReplyLines lines(std::make_unique<ScriptedSource>(std::move(output), chunk, silent_at_end),
                     max_line);
    return read_helper_reply(lines, id, far_deadline());
}

HelperResult ok(Json result) {
    return HelperResult(std::move(result));
}
HelperResult failed(std::string code, std::string message) {
    return std::unexpected(ImportError{std::move(code), std::move(message)});
}
// The failure reported when a reply is not ok and brings no usable error of its own. Code and
// message fall back separately: a numeric code with the message "m" keeps "m" and takes only this
// code.
const HelperResult kDefaultFailure =
    failed("BROWSER_HELPER_FAILED", "The login import could not finish.");
// An outcome has two layers. The outer error means that no reply was found: Stopped when the
// output ends or is not UTF-8, BoundPassed when a line is too long or time runs out. A reply that
// reports a failure is an outer success holding an inner error.
const ReplyOutcome kStopped = std::unexpected(ReplyStop::Stopped);
const ReplyOutcome kBound = std::unexpected(ReplyStop::BoundPassed);

TEST(HelperReply, FindsTheReplyToItsIdAmongOtherLines) {
    struct Case {
        const char* name;
        std::string output;
        ReplyOutcome expected;
    };
    // An id must be an unsigned integer equal to the one asked for. 18446744073709551619 is 2^64 +
    // 3 and would become 3 if it were cut to 64 bits; 3.0 and 3e0 equal 3 in value but are
    // fractions by their form. A line that fails to match is skipped, except one that is not
    // UTF-8, which ends the reading even with the right reply behind it.
    const std::vector<Case> cases = {
        {"noise before the reply",
         "progress 10%\n{not json\n[3]\n3\n\"3\"\n{\"id\":2,\"ok\":true,\"result\":2}\n"
         "{\"ok\":true}\n{\"id\":3,\"ok\":true,\"result\":{\"a\":1}}\n",
         ok(Json{{"a", 1}})},
        {"ids that only look like 3, then the end",
         "{\"id\":\"3\",\"ok\":true}\n{\"id\":3.0,\"ok\":true}\n{\"id\":3e0,\"ok\":true}\n"
         "{\"id\":-3,\"ok\":true}\n{\"id\":18446744073709551619,\"ok\":true}\n",
         kStopped},
        {"ok as a number", "{\"id\":3,\"ok\":1,\"result\":5}\n", kDefaultFailure},
        {"ok as a string", "{\"id\":3,\"ok\":\"true\"}\n", kDefaultFailure},
        {"ok true without result", "{\"id\":3,\"ok\":true}\n", ok(Json())},
        {"the helper's code and message",
         R"({"id":3,"ok":false,"error":{"code":"BROWSER_LOCKED","message":"Close it."}})"
         "\n",
         failed("BROWSER_LOCKED", "Close it.")},
        {"an empty code is kept", "{\"id\":3,\"error\":{\"code\":\"\",\"message\":\"\"}}\n",
         failed("", "")},
        {"a number code falls back", "{\"id\":3,\"error\":{\"code\":7,\"message\":\"m\"}}\n",
         failed("BROWSER_HELPER_FAILED", "m")},
        {"an error that is not an object", "{\"id\":3,\"ok\":false,\"error\":\"bad\"}\n",
         kDefaultFailure},
        {"the last line without a line feed", "{\"id\":3,\"ok\":true,\"result\":[1]}",
         ok(Json::array({1}))},
        {"a last line that is not the reply", "{\"id\":4,\"ok\":true}", kStopped},
        {"nothing at all", "", kStopped},
        {"white space after the value", "{\"id\":3,\"ok\":true,\"result\":1} \t\r\n", ok(1)},
        {"anything else after the value is skipped",
         "{\"id\":3,\"ok\":true,\"result\":1} x\n{\"id\":3,\"ok\":true,\"result\":2}\n", ok(2)},
        {"of duplicate keys the last wins",
         "{\"id\":9,\"id\":3,\"ok\":false,\"ok\":true,\"result\":1,\"result\":2}\n", ok(2)},
        {"a line that is not UTF-8 stops the reading",
         "{\"id\":1,\"note\":\"\xC3\x28\"}\n{\"id\":3,\"ok\":true}\n", kStopped},
        {"an encoded surrogate is not UTF-8 either", "\xED\xA0\x80\n{\"id\":3,\"ok\":true}\n",
         kStopped},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_reply(c.output, 3), c.expected) << c.name;
        // The same bytes a few at a time.
        EXPECT_EQ(read_reply(c.output, 3, 3), c.expected) << c.name << " (in pieces)";
    }
}

TEST(HelperReply, IdsAreExactUnsignedIntegers) {
    // The largest 64-bit id must be matched exactly. A double could not hold it: it would round up
    // to 2^64.
    const std::string max = "{\"id\":18446744073709551615,\"ok\":true,\"result\":\"max\"}\n";
    EXPECT_EQ(read_reply(max, UINT64_MAX), ReplyOutcome(ok("max")));
    // One more than the largest id is read as a fraction and never matches 0.
    EXPECT_EQ(read_reply("{\"id\":18446744073709551616,\"ok\":true}\n", 0), kStopped);
    // A negative zero does not match id 0 although the values are equal, while the plain 0 below
    // is an ordinary id.
    EXPECT_EQ(read_reply("{\"id\":-0,\"ok\":true}\n", 0), kStopped);
    EXPECT_EQ(read_reply("{\"id\":0,\"ok\":true}\n", 0), ReplyOutcome(ok(Json())));
}

TEST(HelperReply, LineLengthAndTimeAreBounded) {
    const std::size_t max = 64;
    auto reply_of_size = [](std::size_t size) {
        std::string line = "{\"id\":3,\"ok\":true,\"result\":\"";
        // The 2 stands for the closing quote and brace. For a size of 64 the opening text takes 28
        // bytes, which leaves 34 letters. A size below 30 would make this unsigned subtraction
        // wrap round.
        line += std::string(size - line.size() - 2, 'r') + "\"}";
        EXPECT_EQ(line.size(), size);
        return line;
    };
    // The bound is on the line without its line feed, whatever the pieces.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
        EXPECT_TRUE(read_reply(reply_of_size(max) + "\n", 3, chunk, max)) << chunk;
        EXPECT_TRUE(read_reply(reply_of_size(max), 3, chunk, max)) << chunk;
        // One byte over the bound ends the reading with BoundPassed, even though the line would
        // have been the reply.
        EXPECT_EQ(read_reply(reply_of_size(max + 1) + "\n", 3, chunk, max), kBound) << chunk;
        // An overlong line is not skipped like other noise: these 70 bytes end the reading, and
        // the valid reply behind them is never taken.
        EXPECT_EQ(read_reply("noise " + std::string(max, 'n') + "\n" + reply_of_size(max) + "\n",
                             3, chunk, max),
                  kBound)
            << chunk;
    }
    // A short line that follows a long one in the same read is still its own.
    EXPECT_TRUE(read_reply(std::string(max, 'n') + "\n" + reply_of_size(max) + "\n", 3, 4096, max));
    // No reply and a helper that stays silent: the deadline ends the wait.
    EXPECT_EQ(read_reply("{\"id\":2,\"ok\":true}\n", 3, 4096, max, true), kBound);
}

// Always has another line ready, as a pipe does whose writer keeps ahead of
// the reader: no read ever waits, so no read ever sees the deadline pass. It
// ends its output after `lines` lines so that a reader that never stops
// cannot hang the test.
class FloodSource final : public ReplySource {
public:
    // The line should include its line feed, since each read hands out the text just as it is
    // given here.
    FloodSource(std::string line, std::size_t lines) : line_(std::move(line)), left_(lines) {}
    WireIo read_some(std::span<char> buffer, std::size_t& got, Deadline) override {
        got = 0;
        if (left_ == 0) return WireIo::Done;
        --left_;
        // Each read delivers one line from its start. A buffer smaller than the line would get a
        // cut line, and the rest would be lost.
        got = std::min(buffer.size(), line_.size());
        std::copy_n(line_.data(), got, buffer.data());
        return WireIo::Done;
    }

private:
    std::string line_;
    std::size_t left_;
};

TEST(HelperReply, ADeadlinePassedDuringAFloodEndsTheWait) {
    // The reply already waiting is still taken after the deadline...
    ReplyLines ready(std::make_unique<ScriptedSource>("{\"id\":3,\"ok\":true,\"result\":1}\n",
                                                      4096, false),
                     1024);
    EXPECT_EQ(read_helper_reply(ready, 3, std::chrono::steady_clock::now() - 1s),
              ReplyOutcome(ok(1)));
    // ...but lines that answer nothing do not keep the wait going past it.
    for (const char* noise : {"{\"id\":7,\"ok\":true}\n", "progress\n"}) {
        ReplyLines flood(std::make_unique<FloodSource>(noise, 100000), 1024);
        // BoundPassed is what proves the point: a reader that never looked at the clock would
        // consume all 100000 lines, reach the end of the output and return Stopped.
        EXPECT_EQ(read_helper_reply(flood, 3, std::chrono::steady_clock::now() - 1s), kBound)
            << noise;
    }
}

// A helper in this process: two pipes and a thread that plays its part.
class PipeHelper {
public:
    using Part = std::function<void(int requests, int replies)>;

    // Each pipe has one end on either side: the thread reads requests from in[0] and writes
    // replies to out[1], while the HelperProcess writes to in[1] and reads from out[0]. Every end
    // has a single owner, so closing it is noticed on the other side.
    PipeHelper(Part part, WireLimits limits) {
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        requests_.reset(in[0]);
        replies_.reset(out[1]);
        helper = std::make_unique<HelperProcess>(
            std::make_unique<PipeReplySource>(platform::UniqueFd(out[0])),
            std::make_unique<PipeRequestSink>(platform::UniqueFd(in[1])), limits);
        // The thread starts last because it uses the two descriptors stored above.
        thread_ = std::thread([this, part = std::move(part)] {
            part(requests_.get(), replies_.get());
            // Closing both ends once the part has been played lets the HelperProcess see the end
            // of the output instead of waiting for its deadline.
            requests_.reset();
            replies_.reset();
        });
    }
    ~PipeHelper() {
        // The helper must go before the join. Destroying it closes its pipe ends, which ends a
        // read or write the thread is still in; joining first could wait for ever on a thread that
        // is itself waiting for a request.
        helper.reset();
        thread_.join();
    }

    std::unique_ptr<HelperProcess> helper;

private:
    platform::UniqueFd requests_, replies_;
    std::thread thread_;
};

// Reads byte by byte so that nothing of the next request is consumed. An empty result means the
// end of the input or a failed read; input that ends within a line returns the part read so far.
std::string read_line(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1) {
        line.push_back(c);
        if (c == '\n') break;
    }
    return line;
}

TEST(HelperRequest, RoundTripOverPipesKeepsOneLinePerRequest) {
    // The thread fills this list and the test reads it only after the block below, whose end joins
    // the thread. That order is what makes the unguarded access sound.
    std::vector<std::string> seen;
    {
        PipeHelper pipes(
            [&](int requests, int replies) {
                for (std::string line; !(line = read_line(requests)).empty();) {
                    seen.push_back(line);
                    const auto id = json::parse(line)->at("id").dump();
                    // The progress line comes first so that each request must read past noise. The
                    // id goes into both the reply and its result, so the test can tell which
                    // request an answer belongs to.
                    const std::string answer = "progress\n{\"id\":" + id +
                                               ",\"ok\":true,\"result\":{\"n\":" + id + "}}\n";
                    if (!platform::write_within(replies, answer, 10s)) break;
                }
            },
            WireLimits{});
        auto& helper = *pipes.helper;
        // The line feed and the control character in the value must be escaped in the request;
        // written raw, the line feed would split it into two lines.
        EXPECT_EQ(send_helper_request(helper, "open",
                                      Json{{"browserId", "a\nb\x1f"}, {"profileKey", "p"}}),
                  ok(Json{{"n", 1}}));
        EXPECT_EQ(send_helper_request(helper, "browsers", Json::object()), ok(Json{{"n", 2}}));
        EXPECT_EQ(helper.last_request_id, 2u);
    }
    // Keys are written in alphabetical order at each level, and ids start at 1.
    const std::vector<std::string> expected = {
        R"({"args":{"browserId":"a\nb\u001f","profileKey":"p"},"id":1,"op":"open"})"
        "\n",
        "{\"args\":{},\"id\":2,\"op\":\"browsers\"}\n",
    };
    EXPECT_EQ(seen, expected);
}

TEST(HelperRequest, WriterRefusesTopLevelSecretsOnly) {
    std::string written;
    RecordingSink sink(&written);
    // Three kinds of refused header: an object with "secrets" at its top level, an array and a
    // plain string. Secrets nested under "args" are accepted further down.
    for (const Json& refused : {Json{{"secrets", 1}, {"id", 1}}, Json::array({1}), Json("x")}) {
        const auto result = write_helper_request(sink, refused, far_deadline());
        ASSERT_FALSE(result) << refused;
        EXPECT_EQ(result.error().kind, RequestWriteError::Kind::InvalidInput);
        EXPECT_EQ(result.error().message,
                  "a helper request header must be an object without secrets");
    }
    // The refusal comes before the write, so not even part of a header reaches the sink.
    EXPECT_EQ(written, "");
    ASSERT_TRUE(write_helper_request(
        sink, Json{{"args", {{"secrets", {{"k", "v"}}}}}, {"id", 4}, {"op", "review"}},
        far_deadline()));
    EXPECT_EQ(written, "{\"args\":{\"secrets\":{\"k\":\"v\"}},\"id\":4,\"op\":\"review\"}\n");
}

TEST(HelperRequest, FailedWritesUseUpTheirIdAndOnlyTimeHaltsTheHelper) {
    struct Case {
        WireIo first_write;
        bool halts;
    };
    for (const auto& c : {Case{WireIo::Failed, false}, Case{WireIo::TimedOut, true}}) {
        std::string written;
        // The only scripted reply carries id 2. The second request can therefore succeed only if
        // the failed first one has used up id 1.
        HelperProcess helper(
            std::make_unique<ScriptedSource>("{\"id\":2,\"ok\":true,\"result\":2}\n", 4096, false),
            std::make_unique<RecordingSink>(&written, c.first_write));
        EXPECT_EQ(send_helper_request(helper, "browsers", Json::object()),
                  HelperResult(std::unexpected(helper_stopped_error())));
        EXPECT_EQ(helper.last_request_id, 1u);
        // A failed write leaves the helper usable, whereas a timeout halts it, though the caller
        // gets the same error for both.
        EXPECT_EQ(helper.halted(), c.halts);
        // The next request carries id 2; a halted helper gets none at all.
        const auto second = send_helper_request(helper, "browsers", Json::object());
        // The id advances for a halted helper too, although nothing is written.
        EXPECT_EQ(helper.last_request_id, 2u);
        if (c.halts) {
            EXPECT_EQ(second, HelperResult(std::unexpected(helper_stopped_error())));
            EXPECT_EQ(written, "");
        } else {
            EXPECT_EQ(second, ok(2));
            EXPECT_EQ(written, "{\"args\":{},\"id\":2,\"op\":\"browsers\"}\n");
        }
    }
}

TEST(HelperRequest, FloodOfOtherRepliesEndsAtTheRequestDeadline) {
    // Declared outside the block because the helper thread writes it; it is read once the thread
    // has been joined.
    std::string first_request;
    {
        PipeHelper pipes(
            [&](int requests, int replies) {
                first_request = read_line(requests);
                // Answers to another request, for ever, until the reading end
                // goes away: only a deadline for the whole request ends this.
                while (platform::write_within(replies, "{\"id\":7,\"ok\":true}\n", 10s)) {
                }
            },
            WireLimits{.max_line_bytes = 1024, .request_time = 300ms});
        auto& helper = *pipes.helper;
        // Replies keep arriving, so a time limit that began anew with each line would never run
        // out. The 300 ms cover the request as a whole.
        EXPECT_EQ(send_helper_request(helper, "browsers", Json::object()),
                  HelperResult(std::unexpected(helper_stopped_error())));
        EXPECT_TRUE(helper.halted());
        // Later requests fail alike without reaching the helper.
        EXPECT_FALSE(send_helper_request(helper, "browsers", Json::object()));
        EXPECT_EQ(helper.last_request_id, 2u);
    }
    EXPECT_EQ(first_request, "{\"args\":{},\"id\":1,\"op\":\"browsers\"}\n");
}

}  // namespace
}  // namespace corvane::browser
