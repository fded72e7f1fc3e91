#pragma once
// A framework backend without a display: windows and web views are records,
// pages are addresses, and what the application does to them is logged.
//
// The main thread is the thread that calls run(). Tests usually run the
// application on a thread of its own with HeadlessRun and act from the test
// thread: the simulation calls below hand their work to the main thread and
// wait for it, as a page or the person would act in the real loop.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "framework/backend.h"

namespace corvane::test {

struct EmittedEvent {
    std::string name;
    Json payload;
    bool operator==(const EmittedEvent&) const = default;
};

struct HeadlessWindowState {
    fw::WindowConfig config;
    std::string webview;
    bool visible = true;
    bool minimized = false;
    bool maximized = false;
    bool focused = false;
    std::optional<fw::Theme> theme;
    std::optional<fw::Rgba> background;
    int drags = 0;
    std::vector<fw::ResizeDirection> resize_drags;
};

struct HeadlessWebViewState {
    std::string window;
    std::optional<url::Url> url;
    std::vector<std::string> scripts;  // evaluated, in order
    std::vector<EmittedEvent> events;  // delivered to the page, in order
    int prints = 0;
};

struct Answer {
    bool ok = false;
    Json value;
};

class HeadlessBackend : public fw::Backend {
public:
    HeadlessBackend();

    // ---- fw::Backend ----
    Status attach(std::weak_ptr<fw::BackendEvents> events,
                  std::shared_ptr<const fw::ApplicationContext> context) override;
    void run(fw::Task on_ready) override;
    void quit() override;
    void ending_declined() override;
    bool post(fw::Task task) override;
    [[nodiscard]] bool is_main_thread() const override;
    Status create_window(const fw::WindowSpec& spec) override;
    Status window_op(std::string_view window, fw::WindowOp op) override;
    Status start_resize_dragging(std::string_view window, fw::ResizeDirection direction) override;
    Status set_theme(std::string_view window, std::optional<fw::Theme> theme) override;
    Status set_background_color(std::string_view window, std::optional<fw::Rgba> color) override;
    Result<bool> window_query(std::string_view window, fw::WindowQuery query) override;
    Result<url::Url> webview_url(std::string_view webview) override;
    // Asks the navigation hook, then loads: page-load Started, then Finished.
    Status navigate(std::string_view webview, const url::Url& target) override;
    Status eval(std::string_view webview, const std::string& script,
                fw::ScriptDone done = {}) override;
    Status emit(std::string_view webview, std::string_view event, const Json& payload) override;
    Status emit_text(std::string_view webview, std::string_view event,
                     const std::string& payload_text) override;
    Status print(std::string_view webview) override;

    // ---- what a page or the person does (any thread; waits for the main thread) ----

    // The page follows a link: the navigation hook decides; true when it loaded.
    bool page_navigates(std::string_view webview, const url::Url& target);
    fw::NewWindowAnswer page_opens_window(std::string_view webview, const url::Url& target,
                                          fw::NewWindowFeatures features = {});
    // A download request; answers whether it may start (and the destination
    // the hook left in `event`).
    bool page_downloads(std::string_view webview, fw::DownloadEvent& event);
    // The page calls a command; `url` overrides the address the call reports.
    // Waits for the answer; none when no answer came (a hang guard ran out).
    std::optional<Answer> page_invokes(std::string_view webview, std::string command,
                                       fw::Payload payload = Json::object(),
                                       std::optional<url::Url> url = std::nullopt);
    // The person clicks the window's close button.
    void person_closes(std::string_view window);
    void person_focuses(std::string_view window, bool focused);

    // An ending signal reaches the program, as the GTK backend takes one:
    // the first closes every window with the signal's number; another while
    // that ending is on (the application declined none) ends the program at
    // once with 128 + its number. A hang-up that comes again and a signal
    // relayed by the launcher are the GTK backend's own and are not played.
    void ending_signal_arrives(int number);

    // Makes the web view unable to report its address, or to run scripts
    // (eval fails); or takes its scripts and tells that they threw.
    void fail_url(std::string_view webview, std::optional<std::string> error);
    void fail_eval(std::string_view webview, std::optional<std::string> error);
    void scripts_throw(std::string_view webview, std::optional<std::string> error);

    // ---- what happened (any thread) ----

    [[nodiscard]] std::optional<HeadlessWindowState> window(std::string_view label) const;
    [[nodiscard]] std::optional<HeadlessWebViewState> webview(std::string_view label) const;
    [[nodiscard]] std::vector<std::string> window_labels() const;

    // ---- the loop ----

    // Runs `fn` on the main thread and waits (runs it at once when called there,
    // or when no loop runs). False when the loop has ended.
    bool on_main(std::function<void()> fn);
    // Waits until the main thread has nothing queued.
    void run_until_idle();
    // Waits until `condition` holds, checking after each main-thread task; the
    // condition must be safe to call from this thread. False when the hang
    // guard ran out or the loop ended first.
    bool wait_until(const std::function<bool()>& condition);
    // Waits until run() has called on_ready (setup ran) or has returned.
    void wait_ready();
    [[nodiscard]] bool ended() const;

private:
    std::shared_ptr<fw::BackendEvents> events() const;
    // Main thread: the navigation hook decides, then the page loads.
    bool load(const std::string& webview, const url::Url& target);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<fw::Task> queue_;
    std::thread::id main_thread_;
    bool running_ = false;
    bool ready_ = false;
    bool quit_ = false;
    bool ended_ = false;
    std::uint64_t progress_ = 0;
    std::weak_ptr<fw::BackendEvents> events_;
    std::map<std::string, HeadlessWindowState, std::less<>> windows_;
    std::map<std::string, HeadlessWebViewState, std::less<>> webviews_;
    std::map<std::string, std::string, std::less<>> url_errors_;
    std::map<std::string, std::string, std::less<>> eval_errors_;
    std::map<std::string, std::string, std::less<>> script_throws_;
    bool ending_ = false;  // main thread
};

// Runs app.run(callback) on a thread of its own, which becomes the main
// thread, and waits until the loop is ready (setup ran) and idle (the first
// pages have loaded). Ends the loop, if it still runs,
// and joins the thread when it goes away.
class HeadlessRun {
public:
    HeadlessRun(fw::App app, std::shared_ptr<HeadlessBackend> backend,
                fw::RunCallback callback = {});
    ~HeadlessRun();
    HeadlessRun(const HeadlessRun&) = delete;
    HeadlessRun& operator=(const HeadlessRun&) = delete;

    // Waits for run() to return and gives its exit code.
    int join();

private:
    std::shared_ptr<HeadlessBackend> backend_;
    std::thread thread_;
    int exit_code_ = -1;
    bool joined_ = false;
};

}  // namespace corvane::test
