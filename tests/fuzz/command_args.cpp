// The command's arguments (split at NUL bytes, as the kernel hands them):
// the mode they select.
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "shell/modes.h"

using namespace corvane;

CORVANE_FUZZ_TARGET {
    const std::string_view input = fuzz::text_of(data, size);
    std::vector<std::string> args{"corvane-desktop"};
    std::size_t start = 0;
    while (start <= input.size()) {
        const auto end = std::min(input.find('\0', start), input.size());
        args.emplace_back(input.substr(start, end - start));
        start = end + 1;
    }
    (void)shell::select_mode(args);
    return 0;
}
