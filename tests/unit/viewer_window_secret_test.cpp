/*
 * Checks the JSON line that carries the window secret and the time-limited write that sends a line
 * into a pipe. The write tests use real pipes, with a reader that takes the line, one that has
 * closed and one that never reads.
 */
#include "viewer/window_secret.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/fd.h"
#include "platform/pipe_io.h"

namespace corvane::viewer {
namespace {

struct Pipe {
    platform::UniqueFd read, write;
    Pipe() {
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        read.reset(ends[0]);
        write.reset(ends[1]);
    }
};

TEST(ViewerWindowSecretLine, IsOneJsonObjectOf85Bytes) {
    const std::string secret(64, 'a');
    const std::string line = window_secret_line(secret);
    EXPECT_EQ(line, R"({"window_secret":")" + secret + "\"}\n");
    // 18 bytes up to the opening quote of the value, 64 of secret, and 3 for the closing quote,
    // brace and line break make 85.
    EXPECT_EQ(line.size(), 85u);
}

TEST(ViewerSecretWrite, ReachesAReaderAndLeavesTheDescriptorBlocking) {
    Pipe pipe;
    ASSERT_TRUE(platform::write_within(pipe.write.get(), "line\n", kSecretWriteLimit));
    char buffer[16] = {};
    EXPECT_EQ(::read(pipe.read.get(), buffer, sizeof buffer), 5);
    EXPECT_EQ(::fcntl(pipe.write.get(), F_GETFL) & O_NONBLOCK, 0);
}

// SIGPIPE's default action would end this test program.
TEST(ViewerSecretWrite, ClosedReaderIsAnErrorAndNoSignal) {
    Pipe pipe;
    pipe.read.reset();
    const auto written = platform::write_within(pipe.write.get(), "line\n", kSecretWriteLimit);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Broken pipe");
}

// Nobody reads, so whole lines go in until one no longer fits. POSIX makes pipe writes of up to
// PIPE_BUF bytes all or nothing, and an 85-byte line stays below that.
TEST(ViewerSecretWrite, FullPipeGivesUpAtTheLimitAndWritesNoPartLine) {
    Pipe pipe;
    const std::string line = window_secret_line(std::string(64, 'b'));
    Status written;
    int lines = 0;
    while (
        (written = platform::write_within(pipe.write.get(), line, std::chrono::milliseconds(20)))) {
        ++lines;
    }
    EXPECT_EQ(written.error(), "timed out");
    // Everything in the pipe is whole lines.
    ASSERT_EQ(::fcntl(pipe.read.get(), F_SETFL, O_NONBLOCK), 0);
    std::string read;
    char buffer[4096];
    // The write end is still open, so only the non-blocking mode set above ends this loop once the
    // pipe is empty.
    ssize_t n;
    while ((n = ::read(pipe.read.get(), buffer, sizeof buffer)) > 0) read.append(buffer, n);
    EXPECT_EQ(read.size(), line.size() * lines);
    EXPECT_TRUE(read.ends_with("\"}\n"));
}

}  // namespace
}  // namespace corvane::viewer
