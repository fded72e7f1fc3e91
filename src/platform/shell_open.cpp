#include "platform/shell_open.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <signal.h>

namespace corvane::platform {

namespace {

// Runs in the child between fork and exec: the opened program starts with no
// blocked signals and default dispositions, whatever this process blocks or
// ignores (GLib passes the mask on, and resets only some dispositions).
void clear_signal_state(void*) {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    for (int number = 1; number < NSIG; ++number) {
        if (number != SIGKILL && number != SIGSTOP) sigaction(number, &standard, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The handler of the address's scheme as a desktop entry, if it is one.
GDesktopAppInfo* scheme_handler(const std::string& uri) {
    char* scheme = g_uri_parse_scheme(uri.c_str());
    if (scheme == nullptr) return nullptr;
    GAppInfo* handler = g_app_info_get_default_for_uri_scheme(scheme);
    g_free(scheme);
    if (handler != nullptr && G_IS_DESKTOP_APP_INFO(handler)) return G_DESKTOP_APP_INFO(handler);
    g_clear_object(&handler);
    return nullptr;
}

}  // namespace

Status open_uri(const std::string& uri) {
    GError* error = nullptr;
    bool opened = false;
    if (GDesktopAppInfo* handler = scheme_handler(uri)) {
        GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
        opened = g_desktop_app_info_launch_uris_as_manager(handler, &uris, nullptr,
                                                           G_SPAWN_SEARCH_PATH, clear_signal_state,
                                                           nullptr, nullptr, nullptr, &error);
        g_object_unref(handler);
    } else {
        opened = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
    }
    if (opened) return {};
    std::string reason = error != nullptr && error->message != nullptr
                             ? std::string(error->message)
                             : std::string("no application could open the address");
    g_clear_error(&error);
    return fail(std::move(reason));
}

}  // namespace corvane::platform
