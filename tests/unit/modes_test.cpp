/*
 * Pins how a command line picks the start mode: select_mode runs on a table of argument lists, and
 * the outcome hangs on the first argument alone, matched exactly, with Windowed for the rest.
 */
#include <gtest/gtest.h>

#include "shell/modes.h"

namespace corvane::shell {
namespace {

TEST(Modes, FirstArgumentDecides) {
    struct Case {
        std::vector<std::string> args;
        Mode mode;
    };
    // A near miss, such as other letter case, a trailing space or a stray byte, falls back to
    // Windowed.
    const Case cases[] = {
        {{}, Mode::Windowed},
        {{"--watcher"}, Mode::Watcher},
        {{"--watcher", "--corvane-home", "/x"}, Mode::Watcher},
        {{"--notify"}, Mode::Notify},
        {{"--notify", "extra"}, Mode::Notify},
        {{"--Watcher"}, Mode::Windowed},
        {{"--NOTIFY"}, Mode::Windowed},
        {{"--watcher=1"}, Mode::Windowed},
        {{"--notify "}, Mode::Windowed},
        {{"x", "--notify"}, Mode::Windowed},
        {{"corvane://open?session=abc"}, Mode::Windowed},
        {{"--watcher\xFF"}, Mode::Windowed},
        {{"\xFF", "--watcher"}, Mode::Windowed},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(select_mode(c.args), c.mode) << testing::PrintToString(c.args);
    }
}

}  // namespace
}  // namespace corvane::shell
