// The separate browser window, each measure beside its baseline in one run,
// in one process on one display, with the stand-in viewer serving the pages.
//
// Usage: bench_browser_window <fake-viewer corvane.js> [rounds] [calls]
//
// 1. popOut from the viewer page in window main until window `browser` has
//    loaded "/browser" (its start page moves itself there), against a bare
//    WebKitGTK window of the same size and user agent that loads the same
//    start address until it shows "/browser". Both clocks start on the main
//    thread just before the window is made: the bare one before its window
//    is created, ours when the popOut call reaches the command dispatch
//    (the page's call on its way there is not the window's cost, and the
//    bare side has no such call). Both stop when the engine reports the
//    load of "/browser" finished. Between rounds both windows are
//    destroyed, so that every round makes its window anew.
// 2. A control's round trip: `layout` from window main until the state
//    record it pushes has arrived, against `desktop_titlebar_metrics`, both
//    through the program's own command dispatch, `calls` times in a row.
// In each round the side that goes first changes. The best times are
// printed, then the median of the rounds' ratios for the window and the
// ratio of the best times for the round trip.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "app/state.h"
#include "browser/model/push.h"
#include "browser/model/setup.h"
#include "config/application.h"
#include "framework/assets.h"
#include "framework/builder.h"
#include "framework/gtk/gtk_backend.h"
#include "framework/invoke.h"
#include "framework/window.h"
#include "platform/pipe_io.h"
#include "platform/process.h"
#include "shell/commands.h"
#include "url/url.h"

namespace {

using corvane::Json;
using Clock = std::chrono::steady_clock;
using Done = std::function<void(std::optional<double>)>;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs `body` as an async function in the page; `done` gets its number.
void run_in_page(WebKitWebView* view, const std::string& body, Done done) {
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, void* data) {
            std::unique_ptr<Done> then(static_cast<Done*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            std::optional<double> number;
            if (value && jsc_value_is_number(value)) number = jsc_value_to_double(value);
            if (error) {
                std::fprintf(stderr, "page script failed: %s\n", error->message);
                g_error_free(error);
            }
            if (value) g_object_unref(value);
            (*then)(number);
        },
        new Done(std::move(done)));
}

// The toplevel window titled `title`, or null.
GtkWindow* toplevel_titled(const std::string& title) {
    GList* toplevels = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* item = toplevels; item; item = item->next) {
        const char* text = gtk_window_get_title(GTK_WINDOW(item->data));
        if (text && title == text) found = GTK_WINDOW(item->data);
    }
    g_list_free(toplevels);
    return found;
}

WebKitWebView* view_of(GtkWindow* window) {
    GtkWidget* child = window ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
    return child && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

std::string loop_script(const std::string& call, int calls) {
    return "const start = performance.now();\n"
           "for (let i = 0; i < " + std::to_string(calls) + "; ++i) await " + call + ";\n"
           "return performance.now() - start;";
}

// `layout` until its push has arrived, `calls` times.
std::string layout_script(int calls) {
    return "const shell = window.__CORVANE_SHELL__;\n"
           "let pushed = null;\n"
           "await shell.event.listen('corvane-browser-state', () => { if (pushed) pushed(); });\n"
           "const start = performance.now();\n"
           "for (let i = 0; i < " + std::to_string(calls) + "; ++i) {\n"
           "  const arrived = new Promise((resolve) => { pushed = resolve; });\n"
           "  await shell.core.invoke('browser_chrome',\n"
           "      {request: {op: 'layout', width: 800, height: 600}});\n"
           "  await arrived;\n"
           "}\n"
           "return performance.now() - start;";
}

struct Bench {
    int rounds = 7;
    int calls = 500;
    std::string viewer;        // the viewer address, with its token
    std::string start_page;    // the browser window's start address
    std::optional<corvane::fw::App> app;
    WebKitWebView* main = nullptr;
    std::vector<double> ours_open, bare_open, layout_times, metrics_times;
    Clock::time_point started;
    bool clock_at_dispatch = false;         // ours: start the clock at popOut's dispatch
    std::function<void()> on_browser_page;  // once window browser shows /browser
    std::function<void()> bare_done;        // once the bare window shows /browser
    bool failed = false;

    void finish() { app->exit(0); }

    // The command dispatch; popOut's arrival there starts our clock.
    bool dispatch(corvane::fw::Invoke& call) {
        if (clock_at_dispatch && call.command() == "browser_chrome") {
            clock_at_dispatch = false;
            started = Clock::now();
        }
        return corvane::shell::dispatch_ipc_command(call);
    }

    // One round: ours then the bare window in even rounds, the other way
    // round in odd ones.
    void open_round() {
        const int round = static_cast<int>(bare_open.size());
        if (round == rounds || failed) return roundtrips();
        if (round % 2 == 0) {
            open_ours([this] { open_bare([this] { open_round(); }); });
        } else {
            open_bare([this] { open_ours([this] { open_round(); }); });
        }
    }

    // Ours: popOut until window browser shows /browser.
    void open_ours(std::function<void()> then) {
        on_browser_page = [this, then = std::move(then)] {
            ours_open.push_back(ms_since(started));
            // Made anew next round: the person's close would only hide it.
            gtk_widget_destroy(GTK_WIDGET(toplevel_titled("Corvane Browser")));
            then();
        };
        clock_at_dispatch = true;
        run_in_page(main,
                    "await window.__CORVANE_SHELL__.core.invoke('browser_chrome', "
                    "{request: {op: 'popOut'}}); return 0;",
                    [this](std::optional<double> ok) { failed = failed || !ok; });
    }

    // A bare window of window browser's size and user agent on the same address.
    void open_bare(std::function<void()> then) {
        bare_done = std::move(then);
        started = Clock::now();
        WebKitSettings* settings = webkit_settings_new_with_settings(
            "user-agent", std::string(corvane::config::kUserAgent).c_str(), nullptr);
        auto* view =
            WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, nullptr));
        g_object_unref(settings);
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), "bare");
        gtk_window_set_default_size(GTK_WINDOW(window), 1200, 820);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        gtk_widget_show_all(window);
        g_signal_connect(view, "load-changed",
                         G_CALLBACK(+[](WebKitWebView* loaded, WebKitLoadEvent event, Bench* self) {
                             if (event != WEBKIT_LOAD_FINISHED) return;
                             const char* uri = webkit_web_view_get_uri(loaded);
                             const auto at = corvane::url::parse(uri ? uri : "");
                             if (!at || corvane::url::pathname(*at) != "/browser") return;
                             self->bare_open.push_back(ms_since(self->started));
                             GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(loaded));
                             g_idle_add_once([](void* w) { gtk_widget_destroy(GTK_WIDGET(w)); },
                                             toplevel);
                             g_idle_add_once(
                                 [](void* b) {
                                     auto* bench = static_cast<Bench*>(b);
                                     std::exchange(bench->bare_done, nullptr)();
                                 },
                                 self);
                         }),
                         this);
        webkit_web_view_load_uri(view, start_page.c_str());
    }

    // `layout` then the metrics in even rounds, the other way round in odd ones.
    void roundtrips() {
        const int round = static_cast<int>(metrics_times.size());
        if (round == rounds || failed) return finish();
        const auto layout = [this](std::function<void()> then) {
            run_in_page(main, layout_script(calls),
                        [this, then = std::move(then)](std::optional<double> a) {
                            failed = failed || !a;
                            if (a) layout_times.push_back(*a);
                            then();
                        });
        };
        const auto metrics = [this](std::function<void()> then) {
            run_in_page(main,
                        loop_script("window.__CORVANE_SHELL__.core.invoke("
                                    "'desktop_titlebar_metrics')",
                                    calls),
                        [this, then = std::move(then)](std::optional<double> b) {
                            failed = failed || !b;
                            if (b) metrics_times.push_back(*b);
                            then();
                        });
        };
        if (round % 2 == 0) {
            layout([this, metrics] { metrics([this] { roundtrips(); }); });
        } else {
            metrics([this, layout] { layout([this] { roundtrips(); }); });
        }
    }
};

double best(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

// The median of the rounds' ratios a[i] / b[i].
double median_ratio(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) ratios.push_back(a[i] / b[i]);
    std::sort(ratios.begin(), ratios.end());
    const std::size_t n = ratios.size();
    return n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
}

// Starts the stand-in viewer on a free port; gives its address once it has
// announced it.
std::optional<std::string> start_viewer(const std::string& script,
                                        std::optional<corvane::platform::Child>& child,
                                        corvane::platform::UniqueFd& input) {
    corvane::platform::Command command;
    command.program = "node";
    command.args = {script, "web", "--port", "0", "--no-open", "--parent-pipe"};
    command.in = corvane::platform::Stdio::pipe();
    command.out = corvane::platform::Stdio::pipe();
    auto spawned = corvane::platform::spawn(std::move(command));
    if (!spawned) return std::nullopt;
    child.emplace(std::move(*spawned));
    input = child->take_stdin();
    const auto out = child->take_stdout();
    std::string text;
    char buffer[512];
    while (text.find('\n') == std::string::npos) {
        const ssize_t got = ::read(out.get(), buffer, sizeof buffer);
        if (got <= 0) return std::nullopt;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    const auto at = text.find("http://");
    if (at == std::string::npos) return std::nullopt;
    return text.substr(at, text.find('\n') - at);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_browser_window <corvane.js> [rounds] [calls]\n");
        return 2;
    }
    Bench bench;
    if (argc > 2) bench.rounds = std::atoi(argv[2]);
    if (argc > 3) bench.calls = std::atoi(argv[3]);

    std::optional<corvane::platform::Child> viewer_child;
    corvane::platform::UniqueFd viewer_input;
    const auto viewer = start_viewer(argv[1], viewer_child, viewer_input);
    if (!viewer) {
        std::fprintf(stderr, "the stand-in viewer did not start\n");
        return 1;
    }
    bench.viewer = *viewer;
    const auto parsed = corvane::url::parse(bench.viewer);
    if (!parsed || !parsed->port) return 1;
    bench.start_page = bench.viewer + "&view=browser";

    auto backend = corvane::fw::gtk::GtkBackend::create(CORVANE_PAGE_EXTENSION_DIR);
    if (!backend) {
        std::fprintf(stderr, "%s\n", backend.error().c_str());
        return 1;
    }
    auto viewer_state = std::make_shared<corvane::app::ViewerState>();
    viewer_state->fields.lock()->viewer_url = *parsed;

    corvane::fw::Builder builder;
    builder.command_line({"bench"});
    builder.invoke_handler([&bench](corvane::fw::Invoke& call) { return bench.dispatch(call); });
    builder.manage(viewer_state);
    const std::uint16_t port = *parsed->port;
    builder.setup([&bench, port](corvane::fw::App& app) -> corvane::Status {
        corvane::browser::setup_built_in_browser(app, port,
                                                 corvane::browser::schedule_browser_state_push);
        auto config = app.config().windows.at(0);
        config.url = bench.viewer;
        auto window = corvane::fw::WindowBuilder::from_config(app, config);
        if (!window) return corvane::fail(window.error());
        if (auto built = window->build(); !built) return corvane::fail(built.error());
        return {};
    });
    builder.on_page_load([&](corvane::fw::WebView& webview,
                             const corvane::fw::PageLoadPayload& payload) {
        if (payload.event != corvane::fw::PageLoadEvent::Finished) return;
        if (webview.label() == "main" && !bench.main) {
            bench.main = view_of(toplevel_titled("Corvane"));
            bench.open_round();
        } else if (webview.label() == "browser" &&
                   corvane::url::pathname(payload.url) == "/browser" && bench.on_browser_page) {
            auto then = std::exchange(bench.on_browser_page, nullptr);
            g_idle_add_once([](void* f) {
                std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(f));
                (*fn)();
            }, new std::function<void()>(std::move(then)));
        }
    });
    auto context = corvane::config::build_application_context(
        corvane::fw::embedded_assets(), corvane::fw::embedded_csp_hashes());
    auto app = builder.build(std::move(context), *backend);
    if (!app) {
        std::fprintf(stderr, "%s\n", app.error().c_str());
        return 1;
    }
    bench.app = *app;
    app->run([](corvane::fw::App&, corvane::fw::RunEvent&) {});
    viewer_input = {};  // the stand-in stops when its input ends
    (void)viewer_child->wait();
    if (bench.failed || bench.bare_open.empty() || bench.metrics_times.empty()) {
        std::fprintf(stderr, "the rounds did not complete\n");
        return 1;
    }
    std::printf("popOut to /browser loaded:       %.1f ms (best)\n", best(bench.ours_open));
    std::printf("bare window to /browser loaded:  %.1f ms (best)\n", best(bench.bare_open));
    std::printf("median ratio popOut/bare: %.2f (goal <= 1.25)\n",
                median_ratio(bench.ours_open, bench.bare_open));
    const double c = best(bench.layout_times) * 1000.0 / bench.calls;
    const double d = best(bench.metrics_times) * 1000.0 / bench.calls;
    std::printf("layout until its push:           %.1f us per call\n", c);
    std::printf("desktop_titlebar_metrics:        %.1f us per call\n", d);
    std::printf("ratio layout/metrics: %.2f (goal <= 2)\n", c / d);
    return 0;
}
