/*
 * Reads the kernel's NUL-separated copy of the arguments whole, then splits it into strings.
 */
#include "platform/command_line.h"

#include <fstream>
#include <iterator>

namespace corvane::platform {

std::vector<std::string> process_arguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    if (!file) return {};
    const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::string::size_type start = 0;
    while (start < all.size()) {
        const auto end = all.find('\0', start);
        if (end == std::string::npos) {
            args.push_back(all.substr(start));
            break;
        }
        // Empty arguments are kept: "a\0\0b\0" gives "a", "" and "b". The final NUL ends "b" and
        // adds nothing.
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

}  // namespace corvane::platform
