#pragma once
// The framework's real backend: GTK 3 windows, each with one WebKitGTK web
// view. One web context serves every window: it keeps the engine's data in
// the user's folders and serves the embedded assets from the asset scheme.
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "framework/backend.h"
#include "framework/gtk/main_queue.h"
#include "framework/gtk/native_window.h"
#include "platform/ending_signals.h"
#include "platform/fd.h"

namespace corvane::fw::gtk {

class GtkBackend : public Backend, public WindowHost {
public:
    // Opens the display; fails when there is none. The thread that calls
    // this must attach and run the backend. `page_extension` is the folder
    // of the engine's extension that joins pages to the program (the
    // build's page_process target; in an install, beside the program).
    static Result<std::shared_ptr<GtkBackend>> create(std::filesystem::path page_extension);

    // The program ends at once (as on a second ending signal) when `ended`
    // becomes readable: a process descriptor of the program's launcher, say.
    // Given before run.
    void end_with(platform::UniqueFd ended);

    GtkBackend(const GtkBackend&) = delete;
    GtkBackend& operator=(const GtkBackend&) = delete;
    ~GtkBackend() override;

    // ---- Backend ----
    Status attach(std::weak_ptr<BackendEvents> events,
                  std::shared_ptr<const ApplicationContext> context) override;
    void run(Task on_ready) override;
    void quit() override;
    void ending_declined() override;
    bool post(Task task) override;
    [[nodiscard]] bool is_main_thread() const override;
    Status create_window(const WindowSpec& spec) override;
    Status window_op(std::string_view window, WindowOp op) override;
    Status start_resize_dragging(std::string_view window, ResizeDirection direction) override;
    Status set_theme(std::string_view window, std::optional<Theme> theme) override;
    Status set_background_color(std::string_view window, std::optional<Rgba> color) override;
    Result<bool> window_query(std::string_view window, WindowQuery query) override;
    Result<url::Url> webview_url(std::string_view webview) override;
    Status navigate(std::string_view webview, const url::Url& target) override;
    Status eval(std::string_view webview, const std::string& script,
                ScriptDone done = {}) override;
    Status emit(std::string_view webview, std::string_view event, const Json& payload) override;
    Status print(std::string_view webview) override;

    // ---- WindowHost ----
    [[nodiscard]] std::shared_ptr<BackendEvents> events() const override;
    NativeWindow* find_window(std::string_view label) override;
    void window_destroyed(NativeWindow& window) override;

private:
    GtkBackend();

    Result<NativeWindow*> window_named(std::string_view label);
    Result<NativeWindow*> webview_named(std::string_view label);
    std::optional<std::string> webview_label_of(WebKitWebView* view) const;
    void apply_theme(std::optional<Theme> theme);
    // After the loop: closes the queue, destroys the windows and the web
    // context, and waits for the engine's helper processes to end.
    void shut_down();

    std::shared_ptr<MainQueue> queue_ = std::make_shared<MainQueue>();
    const std::thread::id main_thread_ = std::this_thread::get_id();
    std::weak_ptr<BackendEvents> events_;
    std::shared_ptr<const ApplicationContext> context_;
    WindowSettings settings_;
    WebKitWebsiteDataManager* data_manager_ = nullptr;
    unsigned long downloads_handler_ = 0;
    GMainLoop* loop_ = nullptr;
    std::atomic<bool> quit_requested_{false};
    // The ending signals (SIGTERM, SIGINT, SIGHUP), caught and read from a
    // descriptor while the loop runs; whether one began a stop that is still
    // on, which one and when, and whether its other way in (directly or
    // through the launcher) has come too.
    static constexpr std::chrono::seconds kSameRequestWithin{1};
    unsigned signal_source_ = 0;
    bool ending_ = false;
    platform::CaughtSignal ending_signal_;
    std::chrono::steady_clock::time_point ending_since_;
    bool ending_paired_ = false;
    platform::UniqueFd end_with_;
    unsigned end_with_source_ = 0;
    void end_now(int code);
    void ending_signal(const platform::CaughtSignal& caught);
    std::filesystem::path page_extension_;
    bool user_prefers_dark_ = false;
    bool shut_down_ = false;
    std::map<std::string, std::unique_ptr<NativeWindow>, std::less<>> windows_;
};

}  // namespace corvane::fw::gtk
