#pragma once
// The shared state behind App, Window and WebView handles. Private to the
// framework: the application sees it only through those handles.
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "framework/app.h"
#include "framework/backend.h"
#include "framework/builder.h"
#include "framework/invoke.h"
#include "framework/plugin.h"
#include "framework/runtime.h"
#include "framework/window.h"

namespace corvane::fw::detail {

inline constexpr std::string_view kLoopGone = "the event loop is no longer running";

std::string window_not_found(std::string_view label);
std::string webview_not_found(std::string_view label);

struct WindowRecord {
    std::string label;
    std::vector<std::string> webviews;
    NavigationHook navigation;
    NewWindowHook new_window;
    DownloadHook download;
    std::vector<std::pair<ListenerId, WindowEventHandler>> listeners;
};

struct NativeListener {
    ListenerId id = 0;
    std::string event;
    EventHandler handler;
};

struct AppCore : BackendEvents, std::enable_shared_from_this<AppCore> {
    std::shared_ptr<const ApplicationContext> context;
    std::shared_ptr<Backend> backend;
    std::vector<std::shared_ptr<Plugin>> plugins;
    CommandHandler command_handler;
    PageLoadHook page_load_hook;
    SetupHook setup;
    std::vector<std::string> command_line;
    AsyncRuntime runtime;

    // Main thread only.
    RunCallback run_callback;
    bool exiting = false;
    std::atomic<int> exit_code{0};

    mutable std::mutex mutex;  // guards what follows
    std::map<std::type_index, std::shared_ptr<void>> state;
    std::map<std::string, WindowRecord, std::less<>> windows;
    std::map<std::string, std::string, std::less<>> webview_windows;  // web view -> window
    std::vector<NativeListener> listeners;
    ListenerId next_id = 1;

    App app() { return App(shared_from_this()); }
    ListenerId new_id();

    // Runs `op` now on the main thread, or hands it to the main thread (its
    // error is then dropped); fails only when the loop has ended.
    Status on_main(std::function<Status()> op);

    // Runs `question` on the main thread and waits for its answer.
    template <class T>
    Result<T> ask_main(std::function<Result<T>()> question) {
        if (backend->is_main_thread()) return question();
        std::promise<Result<T>> promise;
        auto answer = promise.get_future();
        const bool posted =
            backend->post([promise = std::move(promise), question = std::move(question)]() mutable {
                promise.set_value(question());
            });
        if (!posted) return fail(std::string(kLoopGone));
        // A task dropped unrun (the loop ended first) breaks the promise.
        try {
            return answer.get();
        } catch (const std::future_error&) {
            return fail(std::string(kLoopGone));
        }
    }

    Status require_window(std::string_view label) const;
    Status require_webview(std::string_view label) const;
    std::optional<std::string> window_of(std::string_view webview) const;
    std::vector<std::string> webviews_for(std::optional<std::string_view> target) const;

    // Main thread.
    void loop_ready();
    void deliver(RunEvent& event);
    void deliver_window_event(WindowEvent& event);
    // Runs the close request (`ending_signal`: the signal that asked, or 0);
    // true when it was not prevented.
    bool close_request(std::string_view label, int ending_signal = 0);
    void exit_request(std::optional<int> code);
    Result<Window> open_window(WindowSpec spec, WindowRecord record);

    // The native listeners of `event`, copied under the lock.
    std::vector<EventHandler> handlers_for(std::string_view event) const;
    Status emit_text(std::optional<std::string_view> target, std::string_view event,
                     std::shared_ptr<const std::string> payload_text);
    Status emit(std::optional<std::string_view> target, std::string_view event,
                const Json& payload);

    // BackendEvents
    NavigationAnswer navigation_requested(std::string_view webview,
                                          const url::Url& target) override;
    NewWindowAnswer new_window_requested(std::string_view webview, const url::Url& target,
                                         const NewWindowFeatures& features) override;
    bool download(std::string_view webview, DownloadEvent& event) override;
    void page_load(std::string_view webview, const PageLoadPayload& payload) override;
    void invoke(IpcRequest request, IpcReply reply) override;
    bool close_requested(std::string_view window, int ending_signal) override;
    void window_destroyed(std::string_view window) override;
    void window_focus_changed(std::string_view window, bool focused) override;
    void end_now(int code) override;
    void page_ended(std::string_view webview) override;
};

// Answers the framework's own commands ("plugin:event|...", "plugin:window|...",
// "plugin:webview|..."); false when the key is not one of them.
bool handle_framework_command(AppCore& core, Invoke& call, std::string_view module,
                              std::string_view command);

// Writes one diagnostic line to standard error.
void diagnostic(std::string_view message);

}  // namespace corvane::fw::detail
