// A command's round trip through the framework against a bare message
// handler's, in one process on one display.
//
// Usage: bench_invoke_roundtrip [calls] [rounds]
// Window main (the program's configuration, on the GTK backend) shows the
// splash page; its page calls desktop_titlebar_metrics, which the handler
// answers at once, `calls` times in a row. Beside it a bare web view with a
// message handler that answers each message at once does the same number of
// round trips. The splash page's spinner is removed first: its animation
// would keep the process painting. The two take turns for `rounds` rounds,
// driven from the main loop itself, the one that goes first changing every
// round; the best time of each is printed in microseconds per call, then
// their ratio.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/invoke.h"
#include "window_main_bench.h"

namespace {

using corvane::Json;
using corvane::bench::main_view;
using corvane::bench::run_in_page;

std::string loop_script(const std::string& call, int calls) {
    return "const start = performance.now();\n"
           "for (let i = 0; i < " +
           std::to_string(calls) + "; ++i) await " + call +
           ";\n"
           "return performance.now() - start;";
}

struct Bench {
    int calls = 2000;
    int rounds = 5;
    std::optional<corvane::fw::App> app;
    WebKitWebView* ours = nullptr;
    WebKitWebView* bare = nullptr;
    GtkWidget* bare_window = nullptr;
    std::vector<double> ours_times, bare_times;
    bool failed = false;

    // One round of each, ours first in even rounds and the bare one first in
    // odd ones.
    void round() {
        const int done = static_cast<int>(bare_times.size());
        if (done == rounds || failed) {
            gtk_widget_destroy(bare_window);
            app->exit(0);
            return;
        }
        const auto time_ours = [this](std::function<void()> then) {
            run_in_page(ours,
                        loop_script("window.__CORVANE_SHELL__.core.invoke("
                                    "'desktop_titlebar_metrics')",
                                    calls),
                        [this, then = std::move(then)](std::optional<double> a) {
                            failed = failed || !a;
                            if (a) ours_times.push_back(*a);
                            then();
                        });
        };
        const auto time_bare = [this](std::function<void()> then) {
            run_in_page(bare,
                        loop_script("window.webkit.messageHandlers.raw.postMessage('{}')"
                                    ".then(JSON.parse)",
                                    calls),
                        [this, then = std::move(then)](std::optional<double> b) {
                            failed = failed || !b;
                            if (b) bare_times.push_back(*b);
                            then();
                        });
        };
        if (done % 2 == 0) {
            time_ours([this, time_bare] { time_bare([this] { round(); }); });
        } else {
            time_bare([this, time_ours] { time_ours([this] { round(); }); });
        }
    }

    // A web view whose handler "raw" answers each message at once, in a
    // window of its own beside window main, on a web context of its own.
    void open_bare() {
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "raw",
                                                                               nullptr);
        g_signal_connect(content, "script-message-with-reply-received::raw",
                         G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                        WebKitScriptMessageReply* reply, void*) -> gboolean {
                             JSCValue* answer = jsc_value_new_string(
                                 jsc_value_get_context(value), R"({"overlay":false})");
                             webkit_script_message_reply_return_value(reply, answer);
                             g_object_unref(answer);
                             return TRUE;
                         }),
                         nullptr);
        WebKitWebContext* context = webkit_web_context_new();
        bare = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
        g_object_unref(content);
        g_object_unref(context);
        bare_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(bare_window), 400, 300);
        gtk_window_move(GTK_WINDOW(bare_window), 1400, 0);
        gtk_container_add(GTK_CONTAINER(bare_window), GTK_WIDGET(bare));
        gtk_widget_show_all(bare_window);
        g_signal_connect(bare, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, Bench* self) {
                             if (event != WEBKIT_LOAD_FINISHED) return;
                             run_in_page(self->ours, "document.getElementById('spinner').remove()",
                                         [self](std::optional<double>) { self->round(); });
                         }),
                         this);
        webkit_web_view_load_html(bare, "<p>bare</p>", "http://127.0.0.1/");
    }
};

double best(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

}  // namespace

int main(int argc, char** argv) {
    Bench bench;
    if (argc > 1) bench.calls = std::atoi(argv[1]);
    if (argc > 2) bench.rounds = std::atoi(argv[2]);
    const int ran = corvane::bench::run_window_main(
        [](corvane::fw::Builder& builder) {
            builder.invoke_handler([](corvane::fw::Invoke& call) {
                call.resolve(Json{{"overlay", false}});
                return true;
            });
        },
        {},
        [&](corvane::fw::App& app) {
            bench.app = app;
            bench.ours = main_view();
            bench.open_bare();
        });
    if (ran != 0) return ran;
    if (bench.failed || bench.ours_times.empty()) {
        std::fprintf(stderr, "the pages did not run the round trips\n");
        return 1;
    }
    const double a = best(bench.ours_times) * 1000.0 / bench.calls;
    const double b = best(bench.bare_times) * 1000.0 / bench.calls;
    std::printf("framework command round trip: %.1f us per call\n", a);
    std::printf("bare message round trip:      %.1f us per call\n", b);
    std::printf("ratio framework/bare: %.2f\n", a / b);
    return 0;
}
