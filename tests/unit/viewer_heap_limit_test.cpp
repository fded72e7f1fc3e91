/*
 * Checks how a Node options string gains a heap limit. node_options_with_heap_limit takes the
 * current options and a requested size, both optional. Options that already name a limit come back
 * untouched even when a size is requested; otherwise they are trimmed and a limit is appended, 640
 * if the request is absent or unusable. One test walks the appending path, the other the untouched
 * one.
 */
#include <gtest/gtest.h>

#include "viewer/supervisor.h"

namespace corvane::viewer {
namespace {

TEST(ViewerHeapLimit, RequestedLimitWhenNoneIsNamed) {
    struct Case {
        std::optional<std::string> current;
        std::optional<std::string> requested;
        std::string expected;
    };
    // The range is tested before rounding: 255.9 and 4096.4 would round to 256 and 4096, which are
    // accepted when written so, yet both fall back to 640. Within the range a half goes up, 2048.5
    // to 2049.
    const Case cases[] = {
        {std::nullopt, std::nullopt, "--max-old-space-size=640"},
        {"", "", "--max-old-space-size=640"},
        {"--inspect", "1024.4", "--inspect --max-old-space-size=1024"},
        {"  --inspect \t", std::nullopt, "--inspect --max-old-space-size=640"},
        {std::nullopt, "4096.4", "--max-old-space-size=640"},
        {std::nullopt, "255.9", "--max-old-space-size=640"},
        {std::nullopt, "2048MB", "--max-old-space-size=640"},
        {std::nullopt, "inf", "--max-old-space-size=640"},
        {std::nullopt, "NaN", "--max-old-space-size=640"},
        {std::nullopt, "-512", "--max-old-space-size=640"},
        {std::nullopt, "4096", "--max-old-space-size=4096"},
        {std::nullopt, "256", "--max-old-space-size=256"},
        {std::nullopt, "2048.5", "--max-old-space-size=2049"},
        {std::nullopt, " 300\n", "--max-old-space-size=300"},
        {std::nullopt, "+512", "--max-old-space-size=512"},
        {std::nullopt, "1e3", "--max-old-space-size=1000"},
        {"--max-old-space-size-x", std::nullopt, "--max-old-space-size-x --max-old-space-size=640"},
        {"--max-old-space-sizes=1", "300", "--max-old-space-sizes=1 --max-old-space-size=300"},
        {"\xff --inspect", std::nullopt, "\uFFFD --inspect --max-old-space-size=640"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(node_options_with_heap_limit(c.current, c.requested), c.expected)
            << testing::PrintToString(c.current) << " " << testing::PrintToString(c.requested);
    }
}

TEST(ViewerHeapLimit, NamedLimitIsKeptAsWritten) {
    // The name matches in upper or lower case, with underscores or dashes, and a bare name without
    // a value counts too. Outer spaces survive here, unlike on the appending path.
    for (const char* current :
         {"--MAX_OLD_SPACE_SIZE=3000", "--max-old-space-size 3000", "--max-old-space-size",
          " --inspect --max_old-space-size=1 ", "--max-old-space-size\u00a03000",
          "--max-old-space-size-x --max-old-space-size=100"}) {
        EXPECT_EQ(node_options_with_heap_limit(current, "1024"), current) << current;
    }
}

}  // namespace
}  // namespace corvane::viewer
