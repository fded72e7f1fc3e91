// The entry: picks the mode from the arguments and runs it. For the window it
// makes the GTK backend; without one (no display) a start can still hand its
// command line over to a running instance.
#include <glib.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "config/application.h"
#include "framework/gtk/gtk_backend.h"
#include "framework/plugins/single_instance.h"
#include "shell/modes.h"
#include "shell/notification_mode.h"
#include "shell/watcher.h"
#include "shell/windowed_start.h"

namespace {

// Runs before the shared libraries' initialisers, some of which start threads
// (the JavaScript engine's does): every thread of the windowed program, and
// every child that does not reset its mask, starts with the ending signals
// blocked. The other modes lift the block in main.
void hold_ending_signals_first(int, char**, char**) {
    corvane::fw::gtk::GtkBackend::hold_ending_signals();
}

[[gnu::section(".preinit_array"), gnu::used]] void (*const hold_first)(int, char**, char**) =
    hold_ending_signals_first;

}  // namespace

int main(int argc, char** argv) {
    // A peer that closed its end of a pipe is an error to handle, not a reason to die.
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    switch (corvane::shell::select_mode(args)) {
        case corvane::shell::Mode::Watcher:
            corvane::fw::gtk::GtkBackend::release_ending_signals();
            return corvane::shell::run_login_startup_watcher(args);
        case corvane::shell::Mode::Notify:
            corvane::fw::gtk::GtkBackend::release_ending_signals();
            return corvane::shell::run_notification_mode();
        case corvane::shell::Mode::Windowed:
            break;
    }
    // The program path first, then the arguments.
    const std::vector<std::string> command_line(argv, argv + argc);
    // The windows' class (X11) and application id (Wayland): the desktop
    // entry's name, so that desktops match the windows to the entry.
    g_set_prgname(std::string(corvane::config::kIdentifier).c_str());
    auto backend = corvane::fw::gtk::GtkBackend::create();
    if (!backend) {
        // Without a window of its own a start can still hand its link over.
        if (corvane::fw::hand_over_to_running_instance(corvane::config::kIdentifier,
                                                       command_line)) {
            return 0;
        }
        std::fprintf(stderr, "[corvane-desktop] %s\n", backend.error().c_str());
        return 1;
    }
    return corvane::shell::run_windowed_app(command_line, *backend);
}
