/*
 * Runs one thread that drives GLib's default main context and hands it work as idle callbacks,
 * while test threads wait for the answers. GtkApp posts one long task that creates the backend,
 * installs recording hooks, builds the application and stays inside run() until it ends. The hooks
 * append to a shared Seen under its mutex, and test threads poll copies of its lists. One promise
 * reports the start and another the exit code. Scripts and snapshots follow the same pattern, with
 * a promise that a WebKit callback fulfils.
 */
#include "gtk_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "config/application.h"
#include "framework/assets.h"
#include "framework/builder.h"
#include "framework/plugins/deep_link.h"
#include "framework/plugins/notification.h"
#include "framework/plugins/updater.h"
#include "url/url.h"

namespace corvane::test {

namespace {

// Only a hang ever reaches these bounds.
constexpr auto kHangGuard = std::chrono::seconds(60);

class GtkThread {
public:
    static GtkThread& get() {
        static GtkThread instance;
        return instance;
    }

    // The task moves to the heap because it runs after post() has returned. G_PRIORITY_DEFAULT
    // ranks it above ordinary idle work, so redraws do not hold it back.
    void post(std::function<void()> task) {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](void* data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(task)),
            [](void* data) { delete static_cast<std::function<void()>*>(data); });
    }

private:
    GtkThread() {
        std::promise<void> started;
        thread_ = std::thread([this, &started] {
            loop_ = g_main_loop_new(nullptr, FALSE);
            // Owns the default main context from here on.
            g_main_context_acquire(nullptr);
            // Signalled before the loop runs, which loses nothing: a task posted in between waits
            // in the context until the loop dispatches it.
            started.set_value();
            g_main_loop_run(loop_);
            g_main_context_release(nullptr);
        });
        started.get_future().wait();
    }

    // The order matters: the thread uses loop_ until g_main_loop_run returns, so the loop is
    // released after the join.
    ~GtkThread() {
        g_main_loop_quit(loop_);
        thread_.join();
        g_main_loop_unref(loop_);
    }

    std::thread thread_;
    GMainLoop* loop_ = nullptr;
};

// Gives the short lines that tests compare, such as "exit requested 3" for a request with code 3
// and "exit requested" for one without a code.
std::string describe(const fw::RunEvent& event) {
    if (std::holds_alternative<fw::ReadyEvent>(event)) return "ready";
    if (std::holds_alternative<fw::ExitEvent>(event)) return "exit";
    if (const auto* exit = std::get_if<fw::ExitRequestedEvent>(&event)) {
        return exit->code ? "exit requested " + std::to_string(*exit->code) : "exit requested";
    }
    const auto& window = std::get<fw::WindowEvent>(event);
    if (std::holds_alternative<fw::CloseRequested>(window.kind)) return "close " + window.label;
    if (std::holds_alternative<fw::Destroyed>(window.kind)) return "destroyed " + window.label;
    if (std::holds_alternative<fw::PageEnded>(window.kind)) return "page ended " + window.label;
    return std::string(std::get<fw::Focused>(window.kind).focused ? "focus " : "blur ") +
           window.label;
}

std::string download_line(const fw::DownloadEvent& event) {
    if (const auto* requested = std::get_if<fw::DownloadRequested>(&event)) {
        return "requested " + url::href(requested->url);
    }
    const auto& finished = std::get<fw::DownloadFinished>(event);
    return "finished " + url::href(finished.url) + (finished.success ? " ok " : " failed ") +
           (finished.path ? finished.path->string() : "-");
}

// Runs in the builder's setup step and sets the hooks before build() creates the window. Each hook
// holds its own reference to Seen, so it can outlive the GtkApp that made it.
Status open_main(fw::App& app, const std::shared_ptr<Seen>& seen, const AppOptions& options) {
    const fw::WindowConfig* main = nullptr;
    for (const auto& window : app.config().windows) {
        if (window.label == "main") main = &window;
    }
    if (!main) return fail("the configuration has no window main");
    auto builder = fw::WindowBuilder::from_config(app, *main);
    if (!builder) return fail(builder.error());
    builder->on_navigation([seen, hook = options.navigation](const url::Url& target) {
        {
            // The lock ends before the test's hook runs. The mutex is not recursive, so a hook
            // that read Seen through its list functions would otherwise deadlock.
            std::lock_guard lock(seen->mutex);
            seen->navigations.push_back(url::href(target));
        }
        return hook ? hook(target) : true;
    });
    builder->on_new_window(
        [seen, hook = options.new_window](const url::Url& target, const fw::NewWindowFeatures& f) {
            {
                std::lock_guard lock(seen->mutex);
                seen->new_windows.push_back(url::href(target));
            }
            return hook ? hook(target, f) : fw::NewWindowAnswer::Deny;
        });
    builder->on_download(
        [seen, hook = options.download](fw::WebView& view, fw::DownloadEvent& event) {
            // Unlike the other two, this hook runs before the recording: once a test sees the
            // line, the hook has already returned.
            const bool allowed = hook ? hook(view, event) : false;
            std::lock_guard lock(seen->mutex);
            seen->downloads.push_back(download_line(event));
            return allowed;
        });
    auto built = builder->build();
    if (!built) return fail(built.error());
    return {};
}

void javascript_done(GObject* source, GAsyncResult* result, void* data) {
    std::unique_ptr<std::shared_ptr<std::promise<Result<Json>>>> promise(
        static_cast<std::shared_ptr<std::promise<Result<Json>>>*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    if (!value) {
        (*promise)->set_value(fail(error ? error->message : "the script failed"));
        g_clear_error(&error);
        return;
    }
    // Null stands for a script that returned nothing, as with a bare click(), and also for a value
    // that cannot be turned into JSON or parsed again.
    Json out = nullptr;
    if (!jsc_value_is_undefined(value)) {
        char* text = jsc_value_to_json(value, 0);
        if (text) out = json::parse(text).value_or(Json(nullptr));
        g_free(text);
    }
    g_object_unref(value);
    (*promise)->set_value(std::move(out));
}

void snapshot_done(GObject* source, GAsyncResult* result, void* data) {
    std::unique_ptr<std::shared_ptr<std::promise<std::optional<Picture>>>> promise(
        static_cast<std::shared_ptr<std::promise<std::optional<Picture>>>*>(data));
    cairo_surface_t* surface =
        webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    if (!surface) {
        (*promise)->set_value(std::nullopt);
        return;
    }
    // Cairo may hold back drawing; the flush brings the pixel memory up to date before it is read
    // directly.
    cairo_surface_flush(surface);
    Picture picture;
    picture.width = cairo_image_surface_get_width(surface);
    picture.height = cairo_image_surface_get_height(surface);
    // Cairo may pad its rows, so a row starts at y times the stride, not at y * width * 4. The
    // copy in rgba has no padding.
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data_bytes = cairo_image_surface_get_data(surface);
    picture.rgba.reserve(static_cast<std::size_t>(picture.width * picture.height * 4));
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            // ARGB32 in native byte order: B, G, R, A on little-endian machines.
            const unsigned char* p = data_bytes + y * stride + x * 4;
            // Reorders to R, G, B, A: bytes 10, 20, 30, 255 in memory become 30, 20, 10, 255.
            // Colours stay multiplied by alpha, as Cairo stores them.
            picture.rgba.insert(picture.rgba.end(), {p[2], p[1], p[0], p[3]});
        }
    }
    cairo_surface_destroy(surface);
    (*promise)->set_value(std::move(picture));
}

}  // namespace

void post_to_gtk(std::function<void()> task) { GtkThread::get().post(std::move(task)); }

// abort() skips static destructors. A normal exit would run ~GtkThread, whose join would wait for
// the stuck thread for ever.
void gtk_thread_hung() {
    std::fputs("the GTK thread does not answer; the test program ends\n", stderr);
    std::abort();
}

// The condition is checked before the clock, so one that already holds costs no sleep. Call this
// from a test thread: on the GTK thread the sleep would block the very loop that the condition
// depends on.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// ---- Seen ----

std::vector<Seen::Load> Seen::load_list() const {
    std::lock_guard lock(mutex);
    return loads;
}

std::vector<std::string> Seen::list(const std::vector<std::string> Seen::*member) const {
    std::lock_guard lock(mutex);
    return this->*member;
}

std::vector<Seen::Call> Seen::call_list() const {
    std::lock_guard lock(mutex);
    return calls;
}

// ---- GtkApp ----

GtkApp::GtkApp(AppOptions options) : exit_code_(exit_->get_future().share()) {
    // The task below goes on after this constructor has returned, so it owns its promises through
    // shared pointers. It touches `this` just once, to fill app_, while the constructor still
    // waits.
    auto started = std::make_shared<std::promise<Status>>();
    auto start = started->get_future();
    post_to_gtk([this, seen = seen_, options = std::move(options), started, exit = exit_] {
        auto backend = fw::gtk::GtkBackend::create(CORVANE_PAGE_EXTENSION_DIR);
        if (!backend) {
            // Both promises are settled on a failed start: the first wakes the constructor, the
            // second makes running() false and lets wait_for_exit() return -1.
            started->set_value(fail(backend.error()));
            exit->set_value(-1);
            return;
        }
        fw::Builder builder;
        builder.command_line({"corvane-desktop"});
        builder.plugin(std::make_shared<fw::DeepLinkPlugin>())
            .plugin(std::make_shared<fw::NotificationPlugin>())
            .plugin(std::make_shared<fw::UpdaterPlugin>(config::update_verification_key()));
        builder.invoke_handler([seen, handler = options.handler](fw::Invoke& call) {
            {
                Seen::Call record{call.command(), call.webview().label(), call.origin().local,
                                  call.origin().url ? url::href(*call.origin().url) : "",
                                  Json(nullptr)};
                if (const auto* args = std::get_if<Json>(&call.payload())) record.args = *args;
                std::lock_guard lock(seen->mutex);
                seen->calls.push_back(std::move(record));
            }
            // A test's handler replaces the default answer completely. Without one, a single
            // command is answered and false is returned for the rest.
            if (handler) return handler(call);
            if (call.command() != "desktop_titlebar_metrics") return false;
            call.resolve(Json{{"overlay", false}});
            return true;
        });
        builder.on_page_load([seen](fw::WebView&, const fw::PageLoadPayload& payload) {
            std::lock_guard lock(seen->mutex);
            seen->loads.push_back({url::href(payload.url), payload.event});
        });
        builder.setup([seen, options](fw::App& app) { return open_main(app, seen, options); });
        auto app = builder.build(
            config::build_application_context(fw::embedded_assets(), fw::embedded_csp_hashes()),
            *backend);
        if (!app) {
            started->set_value(fail(app.error()));
            exit->set_value(-1);
            return;
        }
        app_.emplace(*app);
        started->set_value({});
        // This call blocks the idle callback until the application ends. Tasks posted meanwhile
        // are dispatched by the loop inside run(), which is how on_gtk() still gets answers.
        const int code =
            app->run([seen, on_run = options.on_run_event](fw::App&, fw::RunEvent& event) {
                {
                    std::lock_guard lock(seen->mutex);
                    seen->run_events.push_back(describe(event));
                }
                if (on_run) on_run(event);
            });
        exit->set_value(code);
    });
    if (start.wait_for(kHangGuard) != std::future_status::ready) gtk_thread_hung();
    if (auto status = start.get(); !status) {
        ADD_FAILURE() << "the application did not start: " << status.error();
        return;
    }
    const bool splash = eventually([this] {
        for (const auto& load : seen_->load_list()) {
            if (load.event == fw::PageLoadEvent::Finished &&
                load.url == "corvane-asset://localhost/index.html") {
                return true;
            }
        }
        return !running();
    });
    if (!splash) ADD_FAILURE() << "window main never finished loading the splash page";
}

GtkApp::~GtkApp() {
    // app_ is empty when the start failed, and then there is nothing to end. Otherwise the exit
    // code must arrive before app_ is reset, since run() is at work until then.
    if (!app_) return;
    if (running()) on_gtk([this] { app_->exit(0); });
    if (exit_code_.wait_for(kHangGuard) != std::future_status::ready) gtk_thread_hung();
    // The application goes on the thread that owns its widgets.
    on_gtk([this] { app_.reset(); });
}

bool GtkApp::running() const {
    return exit_code_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

// The shared future keeps its value, so this can be called more than once and the destructor can
// still wait on it.
int GtkApp::wait_for_exit() {
    if (exit_code_.wait_for(kHangGuard) != std::future_status::ready) gtk_thread_hung();
    return exit_code_.get();
}

bool GtkApp::load(const std::string& address) {
    // Loads up to here are skipped, so an earlier visit to the same address cannot count as this
    // one: with 4 entries recorded, the search starts at index 4. A redirect to another address
    // does not match and gives false after the guard.
    const std::size_t before = seen_->load_list().size();
    auto target = url::parse(address);
    auto webview = app_->webview("main");
    if (!target || !webview || !webview->navigate(*target)) return false;
    return eventually([&] {
        const auto loads = seen_->load_list();
        for (std::size_t i = before; i < loads.size(); ++i) {
            if (loads[i].event == fw::PageLoadEvent::Finished && loads[i].url == url::href(*target))
                return true;
        }
        return false;
    });
}

Result<Json> GtkApp::eval(const std::string& body) { return eval_in_main(body); }

// Finds the page by window title, so it needs no GtkApp. The script's own running time counts
// against the guard: one that takes longer than 60 seconds ends the test program.
Result<Json> eval_in_main(const std::string& body) {
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    auto answer = promise->get_future();
    post_to_gtk([promise, body] {
        WebKitWebView* view = webview_of(window_titled("Corvane"));
        if (!view) {
            promise->set_value(fail("window main shows no web view"));
            return;
        }
        webkit_web_view_call_async_javascript_function(
            view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr, javascript_done,
            new std::shared_ptr<std::promise<Result<Json>>>(promise));
    });
    if (answer.wait_for(kHangGuard) != std::future_status::ready) gtk_thread_hung();
    return answer.get();
}

Json GtkApp::invoke_from_page(const std::string& command, const Json& args) {
    // json::dump turns the name and the arguments into script literals. The try block catches a
    // rejected command inside the page, so it arrives as ok: false with its error value and not as
    // a failed eval().
    auto answer =
        eval("try {\n  return { ok: true, value: await window.__CORVANE_SHELL__.core.invoke(" +
             json::dump(command) + ", " + json::dump(args) +
             ") };\n} catch (error) {\n  return { ok: false, error: error };\n}");
    if (!answer) return Json{{"ok", false}, {"error", "the page did not run: " + answer.error()}};
    return *answer;
}

// ---- windows ----

GtkWindow* window_titled(const std::string& title) {
    GList* toplevels = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* item = toplevels; item; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        const char* name = gtk_window_get_title(window);
        if (name && title == name) found = window;
    }
    g_list_free(toplevels);
    return found;
}

WebKitWebView* webview_of(GtkWindow* window) {
    if (!window) return nullptr;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    return child && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

int webview_windows() {
    GList* toplevels = gtk_window_list_toplevels();
    int count = 0;
    for (GList* item = toplevels; item; item = item->next) {
        if (webview_of(GTK_WINDOW(item->data))) ++count;
    }
    g_list_free(toplevels);
    return count;
}

std::array<std::uint8_t, 3> Picture::at(int x, int y) const {
    // For a width of 10, the pixel at x 3, y 2 starts at (2 * 10 + 3) * 4 = 92. Alpha is left out,
    // and x and y must lie inside the picture.
    const auto i = static_cast<std::size_t>((y * width + x) * 4);
    return {rgba[i], rgba[i + 1], rgba[i + 2]};
}

std::optional<Picture> snapshot_main() {
    auto promise = std::make_shared<std::promise<std::optional<Picture>>>();
    auto answer = promise->get_future();
    post_to_gtk([promise] {
        WebKitWebView* view = webview_of(window_titled("Corvane"));
        if (!view) {
            promise->set_value(std::nullopt);
            return;
        }
        webkit_web_view_get_snapshot(
            view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            snapshot_done, new std::shared_ptr<std::promise<std::optional<Picture>>>(promise));
    });
    if (answer.wait_for(kHangGuard) != std::future_status::ready) gtk_thread_hung();
    return answer.get();
}

std::string shown_address(GtkApp& app) {
    auto address = app.app().webview("main")->url();
    return address ? url::href(*address) : "none: " + address.error();
}

}  // namespace corvane::test
