#pragma once
// Reading from and writing to the pipes of a child process.
#include <chrono>
#include <cstddef>
#include <span>
#include <string_view>

#include "common/result.h"

namespace corvane::platform {

// The error text of a read or write that ran out of time.
inline constexpr std::string_view kTimedOut = "timed out";

// Reads what is there, up to the buffer's size, waiting for at least one
// byte; 0 at the end of the stream. The error is the system's message.
Result<std::size_t> read_some(int fd, std::span<char> buffer);

// The same, waiting for the first byte only until `deadline`; a stream that
// stays silent until then gives kTimedOut. Interrupted waits and reads are
// repeated.
Result<std::size_t> read_some_until(int fd, std::span<char> buffer,
                                    std::chrono::steady_clock::time_point deadline);

// Writes all of `bytes` to a pipe, waiting at most `limit` for room. The
// descriptor is non-blocking while it writes (the reader's end is not
// affected). A reader that has closed its end gives the error of EPIPE and
// never a SIGPIPE; a full pipe that stays full gives kTimedOut. A write of
// at most PIPE_BUF bytes goes in whole or not at all.
Status write_within(int fd, std::string_view bytes, std::chrono::milliseconds limit);

}  // namespace corvane::platform
