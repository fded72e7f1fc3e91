#pragma once
// A line for whoever started the program (a terminal, the session's log).
#include <cstdio>
#include <string>
#include <string_view>

namespace corvane {

// Writes "[corvane-desktop] <message>" and a line feed to standard error, in
// one write.
inline void diagnose(std::string_view message) {
    std::string line = "[corvane-desktop] ";
    line.append(message);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace corvane
