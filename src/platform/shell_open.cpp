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

// The program that opens the address, as GLib's own default launch would
// choose it: the handler of its scheme, else the one for what the address
// holds. None (and the reason in `error`) when nothing opens it.
GAppInfo* handler_of(const std::string& uri, GError** error) {
    if (char* scheme = g_uri_parse_scheme(uri.c_str())) {
        GAppInfo* handler = g_app_info_get_default_for_uri_scheme(scheme);
        g_free(scheme);
        if (handler != nullptr) return handler;
    }
    GFile* file = g_file_new_for_uri(uri.c_str());
    GAppInfo* handler = g_file_query_default_handler(file, nullptr, error);
    g_object_unref(file);
    return handler;
}

}  // namespace

Status open_uri(const std::string& uri) {
    GError* error = nullptr;
    GAppInfo* handler = handler_of(uri, &error);
    bool opened = false;
    std::string reason;
    // Started only through its desktop entry, with a child set-up that
    // clears the signal state; GLib's other ways of starting it pass the
    // blocked mask on.
    if (handler != nullptr && G_IS_DESKTOP_APP_INFO(handler)) {
        GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
        opened = g_desktop_app_info_launch_uris_as_manager(
            G_DESKTOP_APP_INFO(handler), &uris, nullptr, G_SPAWN_SEARCH_PATH, clear_signal_state,
            nullptr, nullptr, nullptr, &error);
    } else if (handler != nullptr) {
        reason = "the application that opens the address has no desktop entry to start it from";
    }
    g_clear_object(&handler);
    if (opened) return {};
    if (reason.empty()) {
        reason = error != nullptr && error->message != nullptr
                     ? std::string(error->message)
                     : std::string("no application could open the address");
    }
    g_clear_error(&error);
    return fail(std::move(reason));
}

}  // namespace corvane::platform
