// The entry: picks the mode from the first argument, nothing else.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "shell/modes.h"
#include "shell/notification_mode.h"
#include "shell/watcher.h"

int main(int argc, char** argv) {
    // A peer that closed its end of a pipe is an error to handle, not a reason to die.
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    switch (corvane::shell::select_mode(args)) {
        case corvane::shell::Mode::Watcher:
            return corvane::shell::run_login_startup_watcher(args);
        case corvane::shell::Mode::Notify:
            return corvane::shell::run_notification_mode();
        case corvane::shell::Mode::Windowed:
            break;
    }
    std::fputs("[corvane-desktop] the window is not built yet\n", stderr);
    return 1;
}
