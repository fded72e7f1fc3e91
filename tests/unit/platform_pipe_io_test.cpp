/*
 * Tests reading from a pipe with a deadline: read_some_until gives the number of bytes read, 0 at
 * the end of the input, or the error kTimedOut.
 */
#include "platform/pipe_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "platform/fd.h"

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;

struct Pipe {
    UniqueFd read, write;
    Pipe() {
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        read.reset(ends[0]);
        write.reset(ends[1]);
    }
};

// Deadlines use the steady clock, so a change of the system time cannot move them.
auto in(std::chrono::milliseconds time) {
    return std::chrono::steady_clock::now() + time;
}

TEST(ReadSomeUntil, ReadsWhatIsThereThenTheEndOrTheDeadline) {
    std::array<char, 8> buffer{};
    Pipe pipe;
    ASSERT_TRUE(write_within(pipe.write.get(), "abc", 1s));
    auto got = read_some_until(pipe.read.get(), buffer, in(10s));
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string_view(buffer.data(), *got), "abc");

    // Nothing there and the writer still open: the deadline ends the wait,
    // also when it has already passed.
    for (const auto limit : {0ms, 50ms}) {
        got = read_some_until(pipe.read.get(), buffer, in(limit));
        ASSERT_FALSE(got) << limit.count();
        EXPECT_EQ(got.error(), kTimedOut);
    }

    pipe.write.reset();
    got = read_some_until(pipe.read.get(), buffer, in(10s));
    // 99 takes the place of an error, so that only a real 0, the end of the input, passes.
    EXPECT_EQ(got.value_or(99), 0u);
}

TEST(ReadSomeUntil, WakesForBytesThatArriveWhileItWaits) {
    std::array<char, 8> buffer{};
    Pipe pipe;
    // The write may come before or after the reader starts to wait, and the result must be the
    // same. The long limits only bound a hang.
    std::thread writer([&] { EXPECT_TRUE(write_within(pipe.write.get(), "z", 10s)); });
    const auto got = read_some_until(pipe.read.get(), buffer, in(60s));
    writer.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string_view(buffer.data(), *got), "z");
}

}  // namespace
}  // namespace corvane::platform
