#pragma once
// The seam between the portable framework core and a windowing backend (GTK
// with WebKit, or the headless backend of the tests).
//
// The core calls the backend's window and web-view operations on the main
// thread only (the thread that runs the loop); `post` and `is_main_thread`
// may be called from any thread. The backend reports what happens in its
// windows and pages through BackendEvents, on the main thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "framework/config.h"
#include "framework/events.h"
#include "url/url.h"

namespace corvane::fw {

using Task = std::move_only_function<void()>;
// What a script run in a page came to; see Backend::eval.
using ScriptDone = std::function<void(Status)>;

// ---- records shared by the hooks and the backend ----

enum class NewWindowAnswer { Allow, Deny };

// A navigation hook's answer: whether the navigation proceeds, and what
// follows from it once it stands (an address refused here and handed
// elsewhere). A page's navigation that a later one of the same page
// overtakes before it settles never stands, as a browser follows only the
// last of them: its follow-up is dropped.
struct NavigationAnswer {
    NavigationAnswer(bool go) : proceed(go) {}  // NOLINT(google-explicit-constructor): a yes or no
    NavigationAnswer(bool go, std::function<void()> follow_up)
        : proceed(go), then(std::move(follow_up)) {}

    bool proceed;
    std::function<void()> then;  // none: nothing follows
};

// What a page asked for along with a new window; any field may be unknown.
struct NewWindowFeatures {
    std::optional<double> width, height;
};

// A download that is about to start; the hook may change the destination.
struct DownloadRequested {
    url::Url url;
    std::filesystem::path destination;
};

struct DownloadFinished {
    url::Url url;
    std::optional<std::filesystem::path> path;
    bool success = false;
};

using DownloadEvent = std::variant<DownloadRequested, DownloadFinished>;

enum class ResizeDirection { East, North, NorthEast, NorthWest, South, SouthEast, SouthWest, West };

// The name a page uses for a direction ("East", "NorthWest", ...).
std::optional<ResizeDirection> parse_resize_direction(std::string_view text);

enum class WindowOp {
    Show,
    Hide,
    Minimize,
    Unminimize,
    Maximize,
    Unmaximize,
    ToggleMaximize,
    Focus,
    StartDragging,
    Destroy,  // closes at once; the backend then reports the window destroyed
};

enum class WindowQuery { Focused, Visible, Minimized, Maximized };

// A window to open, with its one web view.
struct WindowSpec {
    WindowConfig config;        // label, title, sizes, user agent, theme, background...
    std::string webview_label;  // the web view's own label
    url::Url url;               // the first page, already resolved
};

// A call that a page made: the command key, its arguments, and the address
// the calling web view showed when the call arrived.
using Bytes = std::vector<std::uint8_t>;
using Payload = std::variant<Json, Bytes>;

struct IpcRequest {
    std::string webview_label;
    std::string command;
    Payload payload;
    std::optional<url::Url> url;  // none when the web view could not tell
};

// Takes the one answer to an IpcRequest: ok with the value, or an error value.
using IpcReply = std::move_only_function<void(bool ok, Json value)>;

// ---- backend to core ----

class BackendEvents {
public:
    virtual ~BackendEvents() = default;

    // Before a top-level navigation of the web view: whether it proceeds, and
    // what follows once it stands (the backend runs it, or drops it when a
    // later navigation of the page overtook this one).
    virtual NavigationAnswer navigation_requested(std::string_view webview,
                                                  const url::Url& target) = 0;
    virtual NewWindowAnswer new_window_requested(std::string_view webview, const url::Url& target,
                                                 const NewWindowFeatures& features) = 0;
    // Requested: true lets the download start. Finished: the answer is not used.
    virtual bool download(std::string_view webview, DownloadEvent& event) = 0;
    virtual void page_load(std::string_view webview, const PageLoadPayload& payload) = 0;
    virtual void invoke(IpcRequest request, IpcReply reply) = 0;
    // The person (or, with its number, an ending signal; 0 otherwise) asked
    // to close the window: true lets the backend destroy it.
    virtual bool close_requested(std::string_view window, int ending_signal) = 0;
    virtual void window_destroyed(std::string_view window) = 0;
    virtual void window_focus_changed(std::string_view window, bool focused) = 0;
    // The program was told to end again while ending: it ends now with `code`.
    virtual void end_now(int code) = 0;
    // The web view's page ended with its web process; the backend loads it again.
    virtual void page_ended(std::string_view webview) = 0;
};

// ---- core to backend ----

class Backend {
public:
    virtual ~Backend() = default;

    // Called once when the application is built, before the loop runs.
    virtual Status attach(std::weak_ptr<BackendEvents> events,
                          std::shared_ptr<const ApplicationContext> context) = 0;

    // Runs the event loop on the calling thread, which becomes the main
    // thread; calls `on_ready` there once first. Returns after quit().
    virtual void run(Task on_ready) = 0;
    // Ends the loop: run() returns after the current task.
    virtual void quit() = 0;
    // The application turned an ending down (the person declined its review):
    // a stop that an ending signal began is over, and the next ending signal
    // begins one afresh instead of ending the program at once. Main thread.
    virtual void ending_declined() {}

    // Queues a task for the main thread, from any thread. False, with the task
    // dropped, when the loop has ended.
    virtual bool post(Task task) = 0;
    [[nodiscard]] virtual bool is_main_thread() const = 0;

    virtual Status create_window(const WindowSpec& spec) = 0;
    virtual Status window_op(std::string_view window, WindowOp op) = 0;
    virtual Status start_resize_dragging(std::string_view window, ResizeDirection direction) = 0;
    virtual Status set_theme(std::string_view window, std::optional<Theme> theme) = 0;
    // Sets the background of the window and of its web view.
    virtual Status set_background_color(std::string_view window, std::optional<Rgba> color) = 0;
    virtual Result<bool> window_query(std::string_view window, WindowQuery query) = 0;

    virtual Result<url::Url> webview_url(std::string_view webview) = 0;
    virtual Status navigate(std::string_view webview, const url::Url& target) = 0;
    // Runs the script in the page. When `done` is given it hears, on the
    // main thread, whether the script ran (a page that ended, or a script
    // that threw, is a failure); it is not called when eval itself fails.
    virtual Status eval(std::string_view webview, const std::string& script,
                        ScriptDone done = {}) = 0;
    virtual Status emit(std::string_view webview, std::string_view event, const Json& payload) = 0;
    // The same event with its payload already serialised (JSON text), so that
    // one serialisation serves every web view it goes to.
    virtual Status emit_text(std::string_view webview, std::string_view event,
                             const std::string& payload_text) {
        return eval(webview, page_event_script_text(event, payload_text));
    }
    virtual Status print(std::string_view webview) = 0;
};

}  // namespace corvane::fw
