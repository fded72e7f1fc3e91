#pragma once
// The signal state a program started with, as it copied its own
// /proc/self/status (a desktop entry whose Exec is `cp -t DIR /proc/self/status`).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace corvane::test {

struct SignalLines {
    std::string blocked;  // "SigBlk:\t…"
    std::string ignored;  // "SigIgn:\t…"
};

// Both lines of the copy, once it has been written whole.
inline std::optional<SignalLines> read_signal_lines(const std::filesystem::path& status) {
    std::ifstream in(status);
    SignalLines lines;
    for (std::string line; std::getline(in, line) && !in.eof();) {
        if (line.starts_with("SigBlk:")) lines.blocked = line;
        if (line.starts_with("SigIgn:")) lines.ignored = line;
    }
    if (lines.blocked.empty() || lines.ignored.empty()) return std::nullopt;
    return lines;
}

// Nothing blocked, and nothing ignored but the C library's own signals (32 and 33).
inline void expect_clean_signal_state(const SignalLines& lines) {
    EXPECT_EQ(lines.blocked, "SigBlk:\t0000000000000000");
    ASSERT_TRUE(lines.ignored.starts_with("SigIgn:\t")) << lines.ignored;
    EXPECT_EQ(std::stoull(lines.ignored.substr(8), nullptr, 16) & 0x7fffffffULL, 0U)
        << lines.ignored;
}

}  // namespace corvane::test
