// Frames' loads in window main (the program's configuration, on the GTK
// backend) against a bare web view's, in one process on one display.
//
// Usage: bench_frame_loads [frames] [rounds]
// Both show the same page from a loopback server; each round the page adds
// `frames` frames of that server at once (small ones, so that both windows
// paint alike) and times until every one has loaded. Window main's web view decides each frame's navigation itself
// (its frames are never announced: it handles what is waiting, then lets
// them go); the bare web view, on the same web context, has no handler and
// the engine lets them go.
// The two take turns for `rounds` rounds, driven from the main loop; the
// median time of each is printed, then their ratio.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "e2e/gtk/loopback_server.h"
#include "window_main_bench.h"

namespace {

using corvane::bench::main_view;
using corvane::bench::run_in_page;

constexpr char kPage[] = R"(<body><script>
window.frameLoads = async (count) => {
  const start = performance.now();
  await Promise.all(Array.from({length: count}, (_, i) => new Promise((loaded) => {
    const frame = document.createElement('iframe');
    frame.onload = loaded;
    frame.style.cssText = 'width:8px;height:8px;border:0';
    frame.src = '/inner?' + Math.random();
    document.body.append(frame);
  })));
  const took = performance.now() - start;
  document.querySelectorAll('iframe').forEach((frame) => frame.remove());
  return took;
};
</script></body>)";

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Bench {
    int frames = 20;
    int rounds = 15;
    std::string page;
    std::optional<corvane::fw::App> app;
    WebKitWebView* ours = nullptr;
    WebKitWebView* bare = nullptr;
    GtkWidget* bare_window = nullptr;
    int loaded = 0;
    std::vector<double> ours_times, bare_times;
    bool failed = false;

    void round() {
        if (static_cast<int>(bare_times.size()) == rounds || failed) {
            gtk_widget_destroy(bare_window);
            app->exit(0);
            return;
        }
        const std::string script = "return await frameLoads(" + std::to_string(frames) + ");";
        run_in_page(ours, script, [this, script](std::optional<double> a) {
            failed = failed || !a;
            if (a) ours_times.push_back(*a);
            run_in_page(bare, script, [this](std::optional<double> b) {
                failed = failed || !b;
                if (b) bare_times.push_back(*b);
                round();
            });
        });
    }

    static void on_loaded(WebKitWebView*, WebKitLoadEvent event, Bench* self) {
        if (event != WEBKIT_LOAD_FINISHED) return;
        if (++self->loaded == 2) self->round();
    }

    // Window main goes to the page; a bare web view in a window of its own,
    // on window main's web context (its network and proxy settings), loads
    // it too.
    void start() {
        g_signal_connect(ours, "load-changed", G_CALLBACK(on_loaded), this);
        webkit_web_view_load_uri(ours, page.c_str());
        bare = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                            webkit_web_view_get_context(ours), nullptr));
        bare_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(bare_window), 400, 300);
        gtk_window_move(GTK_WINDOW(bare_window), 1400, 0);
        gtk_container_add(GTK_CONTAINER(bare_window), GTK_WIDGET(bare));
        gtk_widget_show_all(bare_window);
        g_signal_connect(bare, "load-changed", G_CALLBACK(on_loaded), this);
        webkit_web_view_load_uri(bare, page.c_str());
    }
};

}  // namespace

int main(int argc, char** argv) {
    Bench bench;
    if (argc > 1) bench.frames = std::atoi(argv[1]);
    if (argc > 2) bench.rounds = std::atoi(argv[2]);
    corvane::test::LoopbackServer server;
    server.route("/page", corvane::test::html(kPage));
    server.route("/inner", corvane::test::html("<p>frame</p>"));
    bench.page = server.url("/page");
    const int ran = corvane::bench::run_window_main(
        {}, [](corvane::fw::WindowBuilder& window) {
            window.on_navigation([](const corvane::url::Url&) { return true; });
        },
        [&](corvane::fw::App& app) {
            bench.app = app;
            bench.ours = main_view();
            bench.start();
        });
    if (ran != 0) return ran;
    if (bench.failed || bench.ours_times.empty()) {
        std::fprintf(stderr, "the pages did not load their frames\n");
        return 1;
    }
    const double a = median(bench.ours_times);
    const double b = median(bench.bare_times);
    std::printf("%d frames in window main: %.1f ms (median of %zu)\n", bench.frames, a,
                bench.ours_times.size());
    std::printf("%d frames in a bare web view: %.1f ms\n", bench.frames, b);
    std::printf("ratio window main/bare: %.2f\n", a / b);
    return 0;
}
