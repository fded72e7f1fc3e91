// Frames' loads in window main (the program's configuration, on the GTK
// backend) against bare web views', in one process on one display.
//
// Usage: bench_frame_loads [frames] [rounds] [nested]
// All show the same page from a loopback server; each round the page adds
// `frames` frames of that server at once (small ones, so that the windows
// paint alike) and times until every one has loaded. With `nested`, each
// frame is of another loopback origin and holds a frame of its own, whose
// load that origin starts: window main lets it go under the page
// extension's guard, as it does every navigation that a page of another
// origin than the shown one starts without a person's action. Window main's web view
// decides each frame's navigation itself (its frames are never announced: it
// handles what is waiting, then lets them go), and has the engine's
// Navigation API on (its top frame announces its own navigations). Two bare
// web views, on the same web context, have no handler, and the engine lets
// their frames go: one with the engine's defaults, one with the Navigation
// API on as window main has it. The first compares like with like (what the
// window's own handling costs), the second the window with a default view.
// They take turns for `rounds` rounds, driven from the main loop, each round
// begun by the next side; the median time of each is printed, then the ratios.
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
#include "framework/gtk/page_view.h"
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
    frame.src = 'FRAMES' + Math.random();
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

struct Side {
    WebKitWebView* view = nullptr;
    GtkWidget* window = nullptr;  // a bare view's own
    std::vector<double> times;
};

struct Bench {
    int frames = 20;
    int rounds = 15;
    std::string page;
    std::optional<corvane::fw::App> app;
    Side ours, bare, bare_navigation;
    int loaded = 0;
    int round_number = 0;
    bool failed = false;

    [[nodiscard]] std::vector<Side*> sides() { return {&ours, &bare, &bare_navigation}; }

    void round() {
        if (round_number == rounds || failed) {
            for (Side* side : sides()) {
                if (side->window) gtk_widget_destroy(side->window);
            }
            app->exit(0);
            return;
        }
        const auto all = sides();
        std::vector<Side*> order;
        for (std::size_t i = 0; i < all.size(); ++i) {
            order.push_back(all[(round_number + i) % all.size()]);
        }
        ++round_number;
        run_sides(std::move(order), 0);
    }

    void run_sides(std::vector<Side*> order, std::size_t next) {
        if (next == order.size()) return round();
        const std::string script = "return await frameLoads(" + std::to_string(frames) + ");";
        Side* side = order[next];
        run_in_page(side->view, script, [this, side, order, next](std::optional<double> took) {
            failed = failed || !took;
            if (took) side->times.push_back(*took);
            run_sides(order, next + 1);
        });
    }

    static void on_loaded(WebKitWebView*, WebKitLoadEvent event, Bench* self) {
        if (event != WEBKIT_LOAD_FINISHED) return;
        if (++self->loaded == 3) self->round();
    }

    // A bare web view in a window of its own of window main's size, the
    // `place`th to the right of it, on window main's web context (its network
    // and proxy settings).
    void make_bare(Side& side, WebKitSettings* settings, int place) {
        side.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                 webkit_web_view_get_context(ours.view),
                                                 "settings", settings, nullptr));
        int width = 0;
        int height = 0;
        gtk_window_get_size(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(ours.view))), &width,
                            &height);
        side.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(side.window), width, height);
        gtk_window_move(GTK_WINDOW(side.window), width * place, 0);
        gtk_container_add(GTK_CONTAINER(side.window), GTK_WIDGET(side.view));
        gtk_widget_show_all(side.window);
        g_signal_connect(side.view, "load-changed", G_CALLBACK(on_loaded), this);
        webkit_web_view_load_uri(side.view, page.c_str());
    }

    // Window main goes to the page; the bare web views load it too.
    bool start() {
        g_signal_connect(ours.view, "load-changed", G_CALLBACK(on_loaded), this);
        webkit_web_view_load_uri(ours.view, page.c_str());
        WebKitSettings* defaults = webkit_settings_new();
        make_bare(bare, defaults, 1);
        g_object_unref(defaults);
        WebKitSettings* navigation = webkit_settings_new();
        const bool available = corvane::fw::gtk::enable_navigation_api(navigation);
        make_bare(bare_navigation, navigation, 2);
        g_object_unref(navigation);
        return available;
    }
};

}  // namespace

int main(int argc, char** argv) {
    Bench bench;
    if (argc > 1) bench.frames = std::atoi(argv[1]);
    if (argc > 2) bench.rounds = std::atoi(argv[2]);
    const bool nested = argc > 3 && std::string(argv[3]) == "nested";
    corvane::test::LoopbackServer server;
    corvane::test::LoopbackServer other;
    other.route("/outer", corvane::test::html("<iframe src=\"/inner\"></iframe>"));
    other.route("/inner", corvane::test::html("<p>frame</p>"));
    std::string page = kPage;
    page.replace(page.find("FRAMES"), 6, nested ? other.url("/outer?") : "/inner?");
    server.route("/page", corvane::test::html(page));
    server.route("/inner", corvane::test::html("<p>frame</p>"));
    bench.page = server.url("/page");
    bool navigation_api = false;
    const int ran = corvane::bench::run_window_main(
        {}, [](corvane::fw::WindowBuilder& window) {
            window.on_navigation([](const corvane::url::Url&) { return true; });
        },
        [&](corvane::fw::App& app) {
            bench.app = app;
            bench.ours.view = main_view();
            navigation_api = bench.start();
        });
    if (ran != 0) return ran;
    if (bench.failed || bench.round_number < bench.rounds) {
        std::fprintf(stderr, "the pages did not load their frames\n");
        return 1;
    }
    const double a = median(bench.ours.times);
    const double b = median(bench.bare.times);
    const double c = median(bench.bare_navigation.times);
    if (nested) std::printf("each frame of another origin, with a frame of its own:\n");
    std::printf("%d frames in window main: %.1f ms (median of %zu)\n", bench.frames, a,
                bench.ours.times.size());
    std::printf("%d frames in a bare web view with the Navigation API: %.1f ms%s\n",
                bench.frames, c, navigation_api ? "" : " (this engine has no such feature)");
    std::printf("%d frames in a bare web view, engine defaults: %.1f ms\n", bench.frames, b);
    std::printf("ratio window main/bare with the Navigation API: %.2f\n", a / c);
    std::printf("ratio window main/bare with defaults: %.2f\n", a / b);
    std::printf("ratio bare with the Navigation API/bare with defaults: %.2f\n", c / b);
    return 0;
}
