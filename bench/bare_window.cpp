// The baseline of bench_window_start: a bare WebKitGTK window of window
// main's size, title and user agent that loads the splash page from the
// source tree. It ends when its window is closed.
//
// Usage: bench_bare_window <splash/index.html>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "config/application.h"

int main(int argc, char** argv) {
    if (argc != 2 || !gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "usage (with a display): bench_bare_window <splash/index.html>\n");
        return 2;
    }
    const std::string agent(corvane::config::kUserAgent);
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "user-agent", agent.c_str(), "allow-file-access-from-file-urls", TRUE, nullptr);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, nullptr));
    g_object_unref(settings);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Corvane");
    gtk_window_set_default_size(GTK_WINDOW(window), 1320, 900);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, void*) {
                         gtk_main_quit();
                         return TRUE;
                     }),
                     nullptr);
    gtk_widget_show_all(window);
    GFile* file = g_file_new_for_commandline_arg(argv[1]);
    char* uri = g_file_get_uri(file);
    webkit_web_view_load_uri(view, uri);
    g_free(uri);
    g_object_unref(file);
    gtk_main();
    gtk_widget_destroy(window);
    return 0;
}
