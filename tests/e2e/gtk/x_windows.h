#pragma once
// The X server's view of another process's windows, for tests of the real
// program. (Kept apart: Xlib's macros clash with the test framework's names.)
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane::test {

struct ShownWindow {
    unsigned long id = 0;  // the X window
    int width = 0, height = 0;
    // The minimum size the window asks of the window manager (WM_NORMAL_HINTS);
    // 0 when it asks none.
    int min_width = 0, min_height = 0;
};

// The mapped top-level window titled `title` of process `pid`, or of a child
// of it (the program that a launcher started).
std::optional<ShownWindow> window_of_process(pid_t pid, const std::string& title);

// The titles of the mapped top-level windows of process `pid` (or of a
// child of it).
std::vector<std::string> window_titles_of_process(pid_t pid);

// Sends what a window manager sends when the person clicks the close button.
bool ask_to_close(unsigned long window);

// Raises the window and clicks the primary button at a point of it, as a
// person's mouse would (through the X server's input, not a sent event).
bool click_in(unsigned long window, int x, int y);

}  // namespace corvane::test
