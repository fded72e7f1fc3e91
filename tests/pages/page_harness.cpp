/* Runs one page-script test page in WebKitGTK and reports its results.
 *
 *   page_harness [--dark] [--reduced-motion] [--user-agent=TEXT]
 *                [--timeout=SECONDS] PAGE.html
 *
 * The page runs its cases and then sets document.title to "done". The
 * harness then reads window.__results (an array of {name, pass, detail}),
 * prints one line per case and exits 0 when every case passed, 1 when any
 * case failed, none ran, the page did not finish in time, or the web
 * process went away.
 *
 * --dark asks GTK for the dark theme variant, which WebKitGTK reports to
 * pages as prefers-color-scheme: dark; --reduced-motion turns GTK
 * animations off, which WebKitGTK reports as prefers-reduced-motion:
 * reduce. --user-agent sets the web view's user agent, as the shell does
 * for its main window. Web data stays in memory (ephemeral context).
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Harness {
  WebKitWebView *view = nullptr;
  int exit_code = 1;
  bool finished = false;
};

void finish(Harness *h, int code) {
  if (h->finished) return;
  h->finished = true;
  h->exit_code = code;
  gtk_main_quit();
}

/* One report string and one verdict, built in the page so that the
 * harness needs no JSON parser. */
const char kCollect[] =
  "(function () {"
  "  var r = window.__results;"
  "  if (!Array.isArray(r)) return { ok: false, report: 'no results array' };"
  "  var lines = []; var ok = r.length > 0;"
  "  r.forEach(function (c) {"
  "    var pass = !!c && c.pass === true; if (!pass) ok = false;"
  "    lines.push((pass ? 'ok     ' : 'FAILED ') + (c && c.name) +"
  "      (pass || !c || c.detail === undefined ? '' : ' -- ' + c.detail));"
  "  });"
  "  lines.push(r.length + ' cases, ' +"
  "    r.filter(function (c) { return !c || c.pass !== true; }).length + ' failed');"
  "  return { ok: ok, report: lines.join('\\n') };"
  "})()";

void on_collected(GObject *source, GAsyncResult *res, gpointer data) {
  auto *h = static_cast<Harness *>(data);
  GError *error = nullptr;
  JSCValue *value = webkit_web_view_evaluate_javascript_finish(
      WEBKIT_WEB_VIEW(source), res, &error);
  if (!value) {
    fprintf(stderr, "could not read the results: %s\n",
            error ? error->message : "unknown error");
    g_clear_error(&error);
    finish(h, 1);
    return;
  }
  JSCValue *ok = jsc_value_object_get_property(value, "ok");
  JSCValue *report = jsc_value_object_get_property(value, "report");
  char *text = jsc_value_to_string(report);
  printf("%s\n", text);
  fflush(stdout);
  gboolean passed = jsc_value_to_boolean(ok);
  g_free(text);
  g_object_unref(report);
  g_object_unref(ok);
  g_object_unref(value);
  finish(h, passed ? 0 : 1);
}

void on_title(GObject *object, GParamSpec *, gpointer data) {
  auto *h = static_cast<Harness *>(data);
  const char *title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(object));
  if (h->finished || !title || strcmp(title, "done") != 0) return;
  webkit_web_view_evaluate_javascript(h->view, kCollect, -1, nullptr, nullptr,
                                      nullptr, on_collected, h);
}

gboolean on_load_failed(WebKitWebView *, WebKitLoadEvent, char *uri,
                        GError *error, gpointer data) {
  fprintf(stderr, "load failed: %s: %s\n", uri, error->message);
  finish(static_cast<Harness *>(data), 1);
  return TRUE;
}

void on_terminated(WebKitWebView *, WebKitWebProcessTerminationReason reason,
                   gpointer data) {
  fprintf(stderr, "web process terminated (reason %d)\n",
          static_cast<int>(reason));
  finish(static_cast<Harness *>(data), 1);
}

gboolean on_timeout(gpointer data) {
  fprintf(stderr, "the page did not finish in time\n");
  finish(static_cast<Harness *>(data), 1);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char **argv) {
  gboolean dark = FALSE, reduced_motion = FALSE;
  unsigned long timeout_s = 60;
  const char *page = nullptr, *user_agent = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--dark") == 0) dark = TRUE;
    else if (strcmp(argv[i], "--reduced-motion") == 0) reduced_motion = TRUE;
    else if (strncmp(argv[i], "--user-agent=", 13) == 0)
      user_agent = argv[i] + 13;
    else if (strncmp(argv[i], "--timeout=", 10) == 0)
      timeout_s = std::strtoul(argv[i] + 10, nullptr, 10);
    else if (!page) page = argv[i];
    else {
      page = nullptr;
      break;
    }
  }
  if (!page || timeout_s == 0 || timeout_s > 3600) {
    fprintf(stderr,
            "usage: page_harness [--dark] [--reduced-motion] "
            "[--user-agent=TEXT] [--timeout=SECONDS] PAGE.html\n");
    return 2;
  }

  gtk_init(&argc, &argv);
  /* Set both ways, so that the user's own GTK settings do not leak in. */
  GtkSettings *settings = gtk_settings_get_default();
  g_object_set(settings, "gtk-application-prefer-dark-theme", dark,
               "gtk-enable-animations", !reduced_motion, nullptr);

  Harness h;

  WebKitWebContext *context = webkit_web_context_new_ephemeral();
  h.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  WebKitSettings *ws = webkit_web_view_get_settings(h.view);
  /* Test pages read the pages under test from the source tree. */
  webkit_settings_set_allow_file_access_from_file_urls(ws, TRUE);
  webkit_settings_set_allow_universal_access_from_file_urls(ws, TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(ws, TRUE);
  if (user_agent) webkit_settings_set_user_agent(ws, user_agent);

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 900);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(h.view));
  gtk_widget_show_all(window);

  g_signal_connect(h.view, "notify::title", G_CALLBACK(on_title), &h);
  g_signal_connect(h.view, "load-failed", G_CALLBACK(on_load_failed), &h);
  g_signal_connect(h.view, "web-process-terminated",
                   G_CALLBACK(on_terminated), &h);
  g_timeout_add_seconds(static_cast<guint>(timeout_s), on_timeout, &h);

  GFile *file = g_file_new_for_commandline_arg(page);
  char *uri = g_file_get_uri(file);
  webkit_web_view_load_uri(h.view, uri);
  g_free(uri);
  g_object_unref(file);

  gtk_main();
  gtk_widget_destroy(window);
  g_object_unref(context);
  return h.exit_code;
}
