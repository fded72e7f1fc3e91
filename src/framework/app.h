#pragma once
// The application handle: a shared handle on the running application that
// any thread may copy and use. It reaches the managed state, the windows and
// web views by label, events, the main thread, the asynchronous runtime and
// the configuration.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "framework/backend.h"
#include "framework/config.h"
#include "framework/events.h"
#include "framework/runtime.h"
#include "framework/window.h"
#include "platform/environment.h"

namespace corvane::fw {

class App;
class Plugin;
class WeakApp;

namespace detail {
struct AppCore;
}

// Called on the main thread for every run event; it may prevent close and
// exit requests through the event.
using RunCallback = std::function<void(App&, RunEvent&)>;

class App {
public:
    explicit App(std::shared_ptr<detail::AppCore> core);

    // ---- managed state: one record per type ----

    // False, and the record is not kept, when a record of type T is managed already.
    template <class T>
    bool manage(std::shared_ptr<T> record) const {
        return manage_erased(typeid(T), std::shared_ptr<void>(std::move(record)));
    }
    // The record of type T, or null when none is managed.
    template <class T>
    std::shared_ptr<T> state() const {
        return std::static_pointer_cast<T>(state_erased(typeid(T)));
    }

    // ---- windows and web views ----

    [[nodiscard]] std::optional<Window> window(std::string_view label) const;
    [[nodiscard]] std::optional<WebView> webview(std::string_view label) const;
    [[nodiscard]] std::vector<std::string> window_labels() const;

    // ---- the main thread ----

    // Queues `task` for the main thread (also from the main thread itself).
    // False, and the task is dropped, once the loop has ended.
    bool run_on_main_thread(Task task) const;
    [[nodiscard]] bool is_main_thread() const;

    // ---- events ----

    // To every page and to the native listeners of the event.
    Status emit(std::string_view event, const Json& payload) const;
    // To the pages of the web views and windows labelled `target`, and to the
    // native listeners of the event.
    Status emit_to(std::string_view target, std::string_view event, const Json& payload) const;
    // The same with the payload serialised once beforehand: every web view it
    // goes to gets that text, and no copy of it is made per web view.
    Status emit_text_to(std::string_view target, std::string_view event,
                        std::shared_ptr<const std::string> payload_text) const;
    // Native listeners run on the thread that emits.
    ListenerId listen(std::string event, EventHandler handler) const;
    void unlisten(ListenerId id) const;

    // ---- the application ----

    // Asks the loop to end with `code`: the run-event callback sees an exit
    // request carrying the code. Once the loop has ended this does nothing.
    void exit(int code) const;
    // The application turned down an ending it was asked for (the person
    // declined to quit): an ending signal after this begins a new stop
    // instead of ending the program at once.
    void ending_declined() const;

    [[nodiscard]] const ApplicationContext& context() const;
    [[nodiscard]] const AppConfig& config() const;
    // The process's arguments, program path first, as the builder was given them.
    [[nodiscard]] const std::vector<std::string>& command_line() const;
    // $XDG_CONFIG_HOME (else ~/.config) joined with the identifier.
    Result<std::filesystem::path> app_config_dir() const;
    // The folder of the running executable, where the runtime files lie.
    Result<std::filesystem::path> resource_dir() const;
    AsyncRuntime& runtime() const;

    // The registered plug-in of type P, or null.
    template <class P>
    std::shared_ptr<P> plugin() const {
        for (const auto& p : plugins()) {
            if (auto typed = std::dynamic_pointer_cast<P>(p)) return typed;
        }
        return nullptr;
    }

    // Runs the event loop on this thread until the application exits; runs the
    // setup step once the loop is ready. Returns the exit code: the code of the
    // exit request that went ahead, or 1 when setup failed.
    int run(RunCallback callback);

    [[nodiscard]] WeakApp weak() const;
    [[nodiscard]] const std::shared_ptr<detail::AppCore>& core() const { return core_; }

private:
    bool manage_erased(std::type_index type, std::shared_ptr<void> record) const;
    std::shared_ptr<void> state_erased(std::type_index type) const;
    const std::vector<std::shared_ptr<Plugin>>& plugins() const;

    std::shared_ptr<detail::AppCore> core_;
};

// A handle that does not keep the application alive (for plug-ins and hooks
// that the application itself holds).
class WeakApp {
public:
    WeakApp() = default;
    explicit WeakApp(std::weak_ptr<detail::AppCore> core) : core_(std::move(core)) {}
    [[nodiscard]] std::optional<App> lock() const;

private:
    std::weak_ptr<detail::AppCore> core_;
};

// The application's configuration folder for `identifier`.
Result<std::filesystem::path> app_config_dir(std::string_view identifier,
                                             const platform::Environment& env);

}  // namespace corvane::fw
