/*
 * Implements the application handle as a thin layer over a shared AppCore. Copies of the handle
 * refer to the same core, and the window, state and listener tables are accessed here under its
 * mutex. Work for the main thread is posted to the backend, and run() drives the backend's loop
 * before it stops the runtime.
 */
#include "framework/app.h"

#include "framework/core.h"
#include "platform/paths.h"

namespace corvane::fw {

App::App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

bool App::manage_erased(std::type_index type, std::shared_ptr<void> record) const {
    // Keeps at most one record per type. A second record of the same type is not stored: the first
    // stays and the result is false.
    std::lock_guard lock(core_->mutex);
    return core_->state.emplace(type, std::move(record)).second;
}

std::shared_ptr<void> App::state_erased(std::type_index type) const {
    std::lock_guard lock(core_->mutex);
    const auto it = core_->state.find(type);
    // The caller receives its own shared pointer, so the record stays alive after the lock is
    // released. An unknown type gives null.
    return it == core_->state.end() ? nullptr : it->second;
}

const std::vector<std::shared_ptr<Plugin>>& App::plugins() const { return core_->plugins; }

std::optional<Window> App::window(std::string_view label) const {
    std::lock_guard lock(core_->mutex);
    // The label is checked at this moment only; the lock is gone once the handle is returned.
    if (!core_->windows.contains(label)) return std::nullopt;
    return Window(core_, std::string(label));
}

std::optional<WebView> App::webview(std::string_view label) const {
    std::lock_guard lock(core_->mutex);
    const auto it = core_->webview_windows.find(label);
    if (it == core_->webview_windows.end()) return std::nullopt;
    return WebView(core_, it->first, it->second);
}

std::vector<std::string> App::window_labels() const {
    // Copies the labels under the lock, so the caller can go through them while windows are opened
    // or closed.
    std::lock_guard lock(core_->mutex);
    std::vector<std::string> out;
    for (const auto& [label, record] : core_->windows) out.push_back(label);
    return out;
}

bool App::run_on_main_thread(Task task) const { return core_->backend->post(std::move(task)); }

bool App::is_main_thread() const { return core_->backend->is_main_thread(); }

Status App::emit(std::string_view event, const Json& payload) const {
    // No target is passed here, whereas emit_to names one; both go through the same core function.
    return core_->emit(std::nullopt, event, payload);
}

Status App::emit_to(std::string_view target, std::string_view event, const Json& payload) const {
    return core_->emit(target, event, payload);
}

Status App::emit_text_to(std::string_view target, std::string_view event,
                         std::shared_ptr<const std::string> payload_text) const {
    return core_->emit_text(target, event, std::move(payload_text));
}

ListenerId App::listen(std::string event, EventHandler handler) const {
    std::lock_guard lock(core_->mutex);
    // The number is taken under the lock from the core's counter, so two threads registering at
    // once get different ids.
    const ListenerId id = core_->next_id++;
    core_->listeners.push_back({id, std::move(event), std::move(handler)});
    return id;
}

void App::unlisten(ListenerId id) const {
    std::lock_guard lock(core_->mutex);
    // An id that is not registered removes nothing, so calling this twice is harmless.
    std::erase_if(core_->listeners, [id](const auto& listener) { return listener.id == id; });
}

void App::exit(int code) const {
    // Always queued, so that a run-event callback never sees a request nested
    // inside another event.
    core_->backend->post([core = core_, code] { core->exit_request(code); });
}

void App::ending_declined() const {
    // Capturing the core by value keeps it alive until the queued task has run, even if this
    // handle is gone by then.
    core_->backend->post([core = core_] { core->backend->ending_declined(); });
}

const ApplicationContext& App::context() const { return *core_->context; }

const AppConfig& App::config() const { return core_->context->config; }

const std::vector<std::string>& App::command_line() const { return core_->command_line; }

Result<std::filesystem::path> App::app_config_dir() const {
    return fw::app_config_dir(config().identifier, platform::Environment::current());
}

Result<std::filesystem::path> App::resource_dir() const {
    auto executable = platform::executable_path();
    if (!executable) return fail("the resource folder is unavailable: " + executable.error());
    // Resources are looked for beside the executable, in the folder that holds it, and not in the
    // current directory.
    auto folder = platform::parent_folder(*executable);
    if (!folder) return fail("the resource folder is unavailable");
    return *folder;
}

AsyncRuntime& App::runtime() const { return core_->runtime; }

int App::run(RunCallback callback) {
    // Stored before the loop starts, so that it is in place when loop_ready runs.
    core_->run_callback = std::move(callback);
    core_->backend->run([core = core_] { core->loop_ready(); });
    // The tasks end before this thread lets go of the application, so that no
    // task is ever the last holder of it (its end would tear the backend down
    // on a runtime thread while this one exits).
    core_->runtime.stop();
    // Read last, so a code set during the loop or while the runtime stops is still the one
    // returned.
    return core_->exit_code;
}

WeakApp App::weak() const { return WeakApp(core_); }

// On success the returned handle shares ownership, so the core cannot go away while the caller
// holds it. Once the last owner is gone the result is empty.
std::optional<App> WeakApp::lock() const {
    if (auto core = core_.lock()) return App(std::move(core));
    return std::nullopt;
}

Result<std::filesystem::path> app_config_dir(std::string_view identifier,
                                             const platform::Environment& env) {
    auto home = platform::config_home(env);
    if (!home)
        return fail(
            "the configuration folder is unavailable: neither XDG_CONFIG_HOME nor HOME is set");
    // Only the path is put together; the folder is not created here and may not exist yet.
    return *home / std::string(identifier);
}

}  // namespace corvane::fw
