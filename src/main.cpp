// The program's entry: picks the mode from the arguments and runs it. The
// window runs as the child of the launcher (platform/launcher.h,
// launcher_main.cpp), which stays in the terminal's job; the program makes
// the GTK backend, and without one (no display) can still hand its command
// line over to a running instance.
#include <glib.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "common/diagnostic.h"
#include "config/application.h"
#include "framework/gtk/gtk_backend.h"
#include "framework/gtk/page_process/messages.h"
#include "framework/plugins/single_instance.h"
#include "platform/ending_signals.h"
#include "platform/launcher.h"
#include "platform/paths.h"
#include "shell/modes.h"
#include "shell/notification_mode.h"
#include "shell/watcher.h"
#include "shell/windowed_start.h"

namespace {

// Runs before the shared libraries' initialisers, some of which start
// threads (the JavaScript engine's does): until main decides how the ending
// signals are taken, none of them can end the program with its default
// action in a thread that does not expect it. The window catches them; the
// other modes take them back to the default handling.
void hold_ending_signals_first(int, char**, char**) { corvane::platform::block_ending_signals(); }

[[gnu::section(".preinit_array"), gnu::used]] void (*const hold_first)(int, char**, char**) =
    hold_ending_signals_first;

}  // namespace

int main(int argc, char** argv) {
    // A peer that closed its end of a pipe is an error to handle, not a reason to die.
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    switch (corvane::shell::select_mode(args)) {
        case corvane::shell::Mode::Watcher: {
            // Caught, so that the watcher stops its runtime before it ends.
            // (It writes nothing on standard error; unwatched, they keep
            // their default action.)
            const auto caught = corvane::platform::catch_ending_signals();
            if (!caught) corvane::platform::unblock_ending_signals();
            return corvane::shell::run_login_startup_watcher(
                args, corvane::shell::real_watcher_system(caught ? *caught : -1));
        }
        case corvane::shell::Mode::Notify:
            corvane::platform::unblock_ending_signals();
            return corvane::shell::run_notification_mode();
        case corvane::shell::Mode::Windowed:
            break;
    }
    // The program path first, then the arguments.
    const std::vector<std::string> command_line(argv, argv + argc);
    auto launcher = corvane::platform::take_launcher();
    // Started by a launcher that is gone already: no one to answer to.
    if (launcher && launcher->pid == 0) return 128 + SIGHUP;
    // Caught from here on, before the toolkit starts anything; what the
    // launcher passes on is told from what reaches the program directly.
    if (const auto caught = corvane::platform::catch_ending_signals(launcher ? launcher->pid : 0);
        !caught) {
        corvane::diagnose("the ending signals cannot be watched: " + caught.error());
    }

    // The windows' class (X11) and application id (Wayland): the desktop
    // entry's name, so that desktops match the windows to the entry.
    g_set_prgname(std::string(corvane::config::kIdentifier).c_str());
    // The engine's extension that joins pages to the program lies beside it.
    const auto program = corvane::platform::executable_path();
    auto backend = corvane::fw::gtk::GtkBackend::create(
        program ? program->parent_path() / corvane::fw::gtk::page_process::kExtensionFolder
                : std::filesystem::path());
    if (!backend) {
        // Without a window of its own a start can still hand its link over.
        if (corvane::fw::hand_over_to_running_instance(corvane::config::kIdentifier,
                                                       command_line)) {
            return 0;
        }
        corvane::diagnose(backend.error());
        return 1;
    }
    if (launcher && launcher->ended) (*backend)->end_with(std::move(launcher->ended));
    return corvane::shell::run_windowed_app(command_line, *backend);
}
