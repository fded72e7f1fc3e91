#include "framework/gtk/gtk_backend.h"

#include <dlfcn.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/diagnostic.h"
#include "framework/gtk/asset_scheme.h"
#include "framework/gtk/downloads.h"
#include "framework/gtk/network_proxy.h"
#include "framework/gtk/page_process/messages.h"
#include "framework/gtk/page_view.h"
#include "framework/gtk/web_data.h"
#include "platform/ending_signals.h"
#include "platform/environment.h"

namespace corvane::fw::gtk {

namespace {

// How long the end of the program waits for the engine's helper processes.
constexpr std::chrono::seconds kHelperGrace{1};
constexpr std::chrono::seconds kHelperWait{4};

std::string window_not_found(std::string_view label) {
    return "window " + std::string(label) + " not found";
}

std::string webview_not_found(std::string_view label) {
    return "web view " + std::string(label) + " not found";
}

// The function of an extension that the engine calls as it loads it.
constexpr char kExtensionEntry[] = "webkit_web_extension_initialize";

// Why the engine could not use the page extension `file`, if it could not:
// the file is loaded as the engine loads it into its web processes (lazy,
// local binding) and its entry looked up, then let go at once, so that
// nothing of it stays in the program. The loader's own text names what is
// wrong with a file that is no library for this machine.
std::optional<std::string> page_extension_fault(const std::filesystem::path& file) {
    if (std::error_code error; !std::filesystem::exists(file, error)) return "it is missing";
    void* library = ::dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!library) {
        const char* said = ::dlerror();
        std::string reason = said ? said : "it cannot be loaded";
        // The loader puts the file's own name first.
        if (const std::string named = file.string() + ": "; reason.starts_with(named)) {
            reason.erase(0, named.size());
        }
        for (char& c : reason) {
            if (c == '\n' || c == '\r') c = ' ';
        }
        return reason;
    }
    const bool has_entry = ::dlsym(library, kExtensionEntry) != nullptr;
    ::dlclose(library);
    if (!has_entry) return "it has no " + std::string(kExtensionEntry);
    return std::nullopt;
}

}  // namespace

GtkBackend::GtkBackend() = default;

Result<std::shared_ptr<GtkBackend>> GtkBackend::create(std::filesystem::path page_extension) {
    if (!gtk_init_check(nullptr, nullptr)) return fail("no display is available for the window");
    auto backend = std::shared_ptr<GtkBackend>(new GtkBackend());
    backend->page_extension_ = std::move(page_extension);
    return backend;
}

GtkBackend::~GtkBackend() {
    // The widgets and the engine may only be touched on the main thread.
    if (std::this_thread::get_id() == main_thread_) shut_down();
    if (loop_) g_main_loop_unref(loop_);
}

// ---- the loop ----

Status GtkBackend::attach(std::weak_ptr<BackendEvents> events,
                          std::shared_ptr<const ApplicationContext> context) {
    if (settings_.context) return fail("the window backend is attached already");
    const auto env = platform::Environment::current();
    auto dirs = web_data_dirs(env, context->config.identifier);
    if (!dirs) {
        return fail(
            "the web engine's data folders are unavailable: neither XDG_DATA_HOME "
            "nor HOME is set");
    }
    // Without it no page reaches the program: a broken install says so
    // before any window opens.
    const auto extension = page_extension_ / page_process::kExtensionFile;
    if (const auto fault = page_extension_fault(extension)) {
        return fail("the program's page extension cannot be used: " + extension.string() + ": " +
                    *fault);
    }
    events_ = std::move(events);
    context_ = std::move(context);

    data_manager_ =
        webkit_website_data_manager_new("base-data-directory", dirs->data.c_str(),
                                        "base-cache-directory", dirs->cache.c_str(), nullptr);
    apply_proxy_choice(data_manager_, proxy_choice(env));
    settings_.context = webkit_web_context_new_with_website_data_manager(data_manager_);
    webkit_web_context_set_web_extensions_directory(settings_.context, page_extension_.c_str());
    register_asset_scheme(settings_.context,
                          context_->assets ? context_->assets : std::make_shared<AssetTable>());
    downloads_handler_ = watch_downloads(
        settings_.context, events_, [this](WebKitWebView* view) { return webview_label_of(view); });
    if (context_->default_window_icon) {
        settings_.icon = icon_pixbuf(*context_->default_window_icon);
    }
    settings_.page_object = context_->config.global_page_api;
    settings_.page_scripts = context_->page_scripts;

    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    user_prefers_dark_ = dark != FALSE;
    return {};
}

void GtkBackend::end_with(platform::UniqueFd ended) { end_with_ = std::move(ended); }

void GtkBackend::run(Task on_ready) {
    loop_ = g_main_loop_new(nullptr, FALSE);
    // The ending signals are caught, not blocked: the engine's helpers and
    // everything else the program starts keep the default handling.
    if (const auto caught = platform::catch_ending_signals(); !caught) {
        diagnose("the ending signals cannot be watched: " + caught.error());
    } else {
        signal_source_ = g_unix_fd_add(
            *caught, G_IO_IN,
            [](int fd, GIOCondition, void* data) -> gboolean {
                for (const auto& signal : platform::take_caught_signals(fd)) {
                    static_cast<GtkBackend*>(data)->ending_signal(signal);
                }
                return G_SOURCE_CONTINUE;
            },
            this);
    }
    if (end_with_) {
        end_with_source_ = g_unix_fd_add(
            end_with_.get(), G_IO_IN,
            [](int, GIOCondition, void* data) -> gboolean {
                auto* self = static_cast<GtkBackend*>(data);
                self->end_with_source_ = 0;
                self->end_now(128 + SIGHUP);
                return G_SOURCE_REMOVE;
            },
            this);
    }
    on_ready();
    if (!quit_requested_) g_main_loop_run(loop_);
    for (unsigned* source : {&signal_source_, &end_with_source_}) {
        if (*source != 0) g_source_remove(*source);
        *source = 0;
    }
    shut_down();
}

void GtkBackend::end_now(int code) {
    if (auto sink = events()) {
        sink->end_now(code);
    } else {
        quit();
    }
}

// The first ending signal (a termination request, an interrupt from the
// terminal, the terminal gone) closes every window as the person would;
// another one while that stop is on makes the program end at once, with the
// code a shell gives a program that a signal ended. Not another one: a
// hang-up that comes again (a closing terminal's shell and the terminal
// both send it), and the same signal from the same process reaching the
// program both directly and through its launcher, close together (one
// `kill` of both, a system monitor's End on both). A stop the application
// declined is over: the next signal begins a new one. A page that is down
// is loaded again at once, to answer.
void GtkBackend::ending_signal(const platform::CaughtSignal& caught) {
    const auto now = std::chrono::steady_clock::now();
    if (ending_) {
        if (caught.number == SIGHUP && ending_signal_.number == SIGHUP) return;
        if (!ending_paired_ && caught.sender != 0 && caught.sender == ending_signal_.sender &&
            caught.number == ending_signal_.number && caught.relayed != ending_signal_.relayed &&
            now - ending_since_ < kSameRequestWithin) {
            ending_paired_ = true;
            return;
        }
        return end_now(128 + caught.number);
    }
    std::vector<std::string> labels;
    for (const auto& [label, window] : windows_) labels.push_back(label);
    // Nothing to close: nothing can ask the person either.
    if (labels.empty()) return end_now(128 + caught.number);
    ending_ = true;
    ending_signal_ = caught;
    ending_since_ = now;
    ending_paired_ = false;
    for (const auto& label : labels) {
        if (NativeWindow* window = find_window(label)) bring_back_page(*window);
    }
    for (const auto& label : labels) request_close(*this, label, caught.number);
}

void GtkBackend::ending_declined() {
    ending_ = false;
    ending_signal_ = {};
}

void GtkBackend::quit() {
    quit_requested_ = true;
    if (loop_) g_main_loop_quit(loop_);
}

bool GtkBackend::post(Task task) { return queue_->post(std::move(task)); }

bool GtkBackend::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

void GtkBackend::shut_down() {
    if (shut_down_) return;
    shut_down_ = true;
    queue_->close();
    // Destroyed quietly: the application has ended and hears no more.
    auto windows = std::move(windows_);
    windows_.clear();
    for (auto& [label, window] : windows) {
        disconnect_window(*window);
        gtk_widget_destroy(GTK_WIDGET(window->window));
    }
    windows.clear();
    if (settings_.context) {
        apply_theme(std::nullopt);
        if (downloads_handler_ != 0) {
            g_signal_handler_disconnect(settings_.context, downloads_handler_);
        }
        g_clear_object(&settings_.context);
    }
    g_clear_object(&data_manager_);
    g_clear_object(&settings_.icon);
    // Without their web views and context the engine's processes end; the
    // program does not leave them behind. Once a second web view has lived,
    // the engine may keep its network process until this process ends: what
    // is left after a grace period is ended.
    if (!wait_for_web_helpers(kHelperGrace)) {
        end_web_helpers();
        if (!wait_for_web_helpers(kHelperWait)) {
            diagnose("the web engine's helper processes did not end");
        }
    }
}

// ---- windows ----

std::shared_ptr<BackendEvents> GtkBackend::events() const { return events_.lock(); }

NativeWindow* GtkBackend::find_window(std::string_view label) {
    const auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

void GtkBackend::window_destroyed(NativeWindow& window) {
    const std::string label = window.label;
    disconnect_window(window);
    windows_.erase(label);
    if (auto sink = events()) sink->window_destroyed(label);
}

Result<NativeWindow*> GtkBackend::window_named(std::string_view label) {
    if (NativeWindow* window = find_window(label)) return window;
    return fail(window_not_found(label));
}

Result<NativeWindow*> GtkBackend::webview_named(std::string_view label) {
    for (auto& [name, window] : windows_) {
        if (window->webview_label == label) return window.get();
    }
    return fail(webview_not_found(label));
}

std::optional<std::string> GtkBackend::webview_label_of(WebKitWebView* view) const {
    for (const auto& [name, window] : windows_) {
        if (window->webview == view) return window->webview_label;
    }
    return std::nullopt;
}

void GtkBackend::apply_theme(std::optional<Theme> theme) {
    const gboolean dark = theme ? *theme == Theme::Dark : user_prefers_dark_;
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
}

Status GtkBackend::create_window(const WindowSpec& spec) {
    if (!settings_.context) return fail("the window backend is not attached");
    if (windows_.contains(spec.config.label)) {
        return fail("a window labelled " + spec.config.label + " already exists");
    }
    auto created = make_native_window(*this, spec, settings_);
    NativeWindow& window = *created;
    windows_.emplace(spec.config.label, std::move(created));
    connect_page(window);
    if (spec.config.theme) apply_theme(spec.config.theme);
    if (spec.config.visible) gtk_widget_show(GTK_WIDGET(window.window));
    load_page(window, spec.url);
    return {};
}

Status GtkBackend::window_op(std::string_view label, WindowOp op) {
    auto window = window_named(label);
    if (!window) return fail(window.error());
    return apply_window_op(**window, op);
}

Status GtkBackend::start_resize_dragging(std::string_view label, ResizeDirection direction) {
    auto window = window_named(label);
    if (!window) return fail(window.error());
    return begin_resize_drag(**window, direction);
}

Status GtkBackend::set_theme(std::string_view label, std::optional<Theme> theme) {
    if (auto window = window_named(label); !window) return fail(window.error());
    apply_theme(theme);
    return {};
}

Status GtkBackend::set_background_color(std::string_view label, std::optional<Rgba> color) {
    auto window = window_named(label);
    if (!window) return fail(window.error());
    set_window_background(**window, color);
    return {};
}

Result<bool> GtkBackend::window_query(std::string_view label, WindowQuery query) {
    auto window = window_named(label);
    if (!window) return fail(window.error());
    return query_window(**window, query);
}

// ---- web views ----

Result<url::Url> GtkBackend::webview_url(std::string_view label) {
    auto window = webview_named(label);
    if (!window) return fail(window.error());
    if (!(*window)->shown) return fail("web view " + std::string(label) + " shows no page");
    return *(*window)->shown;
}

Status GtkBackend::navigate(std::string_view label, const url::Url& target) {
    auto window = webview_named(label);
    if (!window) return fail(window.error());
    load_page(**window, target);
    return {};
}

Status GtkBackend::eval(std::string_view label, const std::string& script, ScriptDone done) {
    auto window = webview_named(label);
    if (!window) return fail(window.error());
    run_page_script(**window, script, std::move(done));
    return {};
}

Status GtkBackend::emit(std::string_view label, std::string_view event, const Json& payload) {
    return eval(label, page_event_script(event, payload));
}

Status GtkBackend::print(std::string_view label) {
    auto window = webview_named(label);
    if (!window) return fail(window.error());
    print_page(**window);
    return {};
}

}  // namespace corvane::fw::gtk
