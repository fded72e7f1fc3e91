#pragma once
// Runs the application framework on its real GTK backend inside the test
// program, under the display that xvfb-run gives it.
//
// WebKit binds itself to the first thread that uses it, so every GTK and
// WebKit call of the test program runs on one thread for the program's
// whole life: the GTK thread. A test builds its application there and runs
// its loop there; it acts and looks from its own thread through on_gtk().
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "framework/app.h"
#include "framework/gtk/gtk_backend.h"
#include "framework/invoke.h"
#include "framework/window.h"

namespace corvane::test {

// The folder that holds the test program's HOME and XDG_* folders
// ("home", "config", "data", "cache", "runtime"), set for the whole program
// before any test runs.
const std::filesystem::path& user_folders();

// Queues `task` on the GTK thread.
void post_to_gtk(std::function<void()> task);
// Ends the test program when the GTK thread does not answer: the test can
// neither go on nor clean up.
[[noreturn]] void gtk_thread_hung();

// Runs `fn` on the GTK thread and waits for its result.
template <class F>
auto on_gtk(F fn) -> std::invoke_result_t<F> {
    using T = std::invoke_result_t<F>;
    auto promise = std::make_shared<std::promise<T>>();
    auto answer = promise->get_future();
    post_to_gtk([promise, &fn] {
        if constexpr (std::is_void_v<T>) {
            fn();
            promise->set_value();
        } else {
            promise->set_value(fn());
        }
    });
    if (answer.wait_for(std::chrono::seconds(90)) != std::future_status::ready) gtk_thread_hung();
    return answer.get();
}

// Waits until `condition` holds, checking it on the test thread every few
// milliseconds; false when the hang guard runs out first.
bool eventually(const std::function<bool()>& condition);

// What the application's hooks and run callback saw, in order.
struct Seen {
    struct Load {
        std::string url;
        fw::PageLoadEvent event;
    };
    struct Call {
        std::string command;
        std::string webview;
        bool local = false;
        std::string url;  // remote callers only
        Json args;
    };

    mutable std::mutex mutex;
    std::vector<Load> loads;
    std::vector<std::string> navigations;  // asked of the navigation hook
    std::vector<std::string> new_windows;  // asked of the new-window hook
    std::vector<std::string> downloads;    // "requested <url>", "finished <url> <ok> <path>"
    std::vector<std::string> run_events;   // "close main", "destroyed main", "exit requested"...
    std::vector<Call> calls;               // reached the application's handler

    // Copies, for reading from the test thread.
    std::vector<Load> load_list() const;
    std::vector<std::string> list(const std::vector<std::string> Seen::*member) const;
    std::vector<Call> call_list() const;
};

struct AppOptions {
    fw::NavigationHook navigation;  // none lets every navigation through
    fw::NewWindowHook new_window;   // none answers Deny
    fw::DownloadHook download;      // none refuses
    // Runs after the call was recorded; none answers {"overlay": false}.
    fw::CommandHandler handler;
    // Runs after the event was recorded.
    std::function<void(fw::RunEvent&)> on_run_event;
};

// An application with the program's real configuration (window `main`,
// capabilities, assets, page scripts), built and run on the GTK thread.
// Setup opens window `main` with the test's hooks; construction returns
// once its splash page has finished loading.
class GtkApp {
public:
    explicit GtkApp(AppOptions options = {});
    // Ends the loop if it still runs and waits for it.
    ~GtkApp();
    GtkApp(const GtkApp&) = delete;
    GtkApp& operator=(const GtkApp&) = delete;

    fw::App& app() { return *app_; }
    Seen& seen() { return *seen_; }
    // Waits for run() to return and gives its exit code.
    int wait_for_exit();
    [[nodiscard]] bool running() const;

    // Navigates window `main` and waits until the page at `url` finished loading.
    bool load(const std::string& url);
    // Runs `body` as an async function in the top frame of window main's
    // page; its result as JSON (a thrown error is the error).
    Result<Json> eval(const std::string& body);
    // Calls a command through the page object; the answer as {ok, value} or
    // {ok: false, error}.
    Json invoke_from_page(const std::string& command, const Json& args = Json::object());

private:
    std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
    std::optional<fw::App> app_;
    std::shared_ptr<std::promise<int>> exit_ = std::make_shared<std::promise<int>>();
    std::shared_future<int> exit_code_;
};

// The address window main's web view reports as shown, or why there is none.
std::string shown_address(GtkApp& app);

// Runs `body` as an async function in the top frame of the page of window
// main (the window titled "Corvane"), whichever application shows it; its
// result as JSON (a thrown error is the error).
Result<Json> eval_in_main(const std::string& body);

// ---- looking at the windows (GTK thread) ----

// The toplevel window titled `title`, or null.
GtkWindow* window_titled(const std::string& title);
// The web view inside a window, or null.
WebKitWebView* webview_of(GtkWindow* window);
// The number of toplevel windows that show a web view.
int webview_windows();

// A snapshot of the visible part of a web view's page (RGBA rows from the
// top); waits for the engine on the calling (test) thread.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    [[nodiscard]] std::array<std::uint8_t, 3> at(int x, int y) const;
};
std::optional<Picture> snapshot_main();

}  // namespace corvane::test
