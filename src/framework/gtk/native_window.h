#pragma once
// One window of the GTK backend: a GtkWindow holding one WebKitWebView, and
// what the backend tracks of them.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "framework/backend.h"
#include "url/url.h"

namespace corvane::fw::gtk {

struct NativeWindow;

// What the signal handlers of a window need from the backend that owns it.
class WindowHost {
public:
    virtual ~WindowHost() = default;
    [[nodiscard]] virtual std::shared_ptr<BackendEvents> events() const = 0;
    // The window labelled `label`, if it still exists: a call into the core
    // may have destroyed the window whose signal is being handled.
    virtual NativeWindow* find_window(std::string_view label) = 0;
    // The window's widgets are going away: forget the window, then report it.
    virtual void window_destroyed(NativeWindow& window) = 0;
};

// The last primary press in the page, for a drag that the page asks for
// after it (the request arrives later, through the page's message).
struct Press {
    unsigned button = 0;
    int root_x = 0, root_y = 0;
    std::uint32_t time = 0;
    bool held = false;
};

// A navigation the top frame said it is about to make: the page's own
// number for it, its address, and whether it is a download (which leaves
// the page where it is).
struct Announcement {
    std::string id;
    std::string address;
    bool download = false;
};

// What follows a decided navigation the top frame announced, held until
// the task that began it has ended: run then, unless a later announcement
// of the page overtook it.
struct FollowUp {
    std::uint64_t number = 0;  // the announcement's
    std::function<void()> then;
};

struct NativeWindow {
    NativeWindow() = default;
    NativeWindow(const NativeWindow&) = delete;
    NativeWindow& operator=(const NativeWindow&) = delete;
    ~NativeWindow();

    WindowHost* host = nullptr;
    std::string label;
    std::string webview_label;
    std::string key;  // the page object's call key
    std::string navigation_key;  // marks the top frame's announcements
    GtkWindow* window = nullptr;
    WebKitWebView* webview = nullptr;
    GtkCssProvider* background = nullptr;  // the window's own background, when set
    GdkWindowState state = GdkWindowState(0);
    bool active = false;
    Press press;
    // The main frame's navigations. The engine does not say at its
    // navigation decision whether a navigation is the main frame's: the top
    // frame announces its own (they are decided there), and for the rest the
    // navigation hook is asked when the main resource's request starts, at
    // each redirect, at a failure and at the response: each address once.
    // The load's start is reported once its first address was let through.
    std::vector<Announcement> announced;  // not yet decided, nor settled
    std::uint64_t last_announced = 0;     // the page's highest number so far
    std::vector<FollowUp> following;      // decided, not yet settled
    std::vector<std::string> allowed_ahead;  // allowed at the decision, load not started
    std::vector<std::string> asked;  // addresses the hook was asked about
    bool refused = false;            // the hook refused one: the load is stopped
    std::vector<std::string> own_loads;  // begun by the program, not yet decided
    bool start_reported = false;
    bool committed = false;
    // The address of the page shown now, which callers are judged by. The
    // engine's own address moves to a navigation's target as soon as the
    // program starts it, while the old page still runs; this one moves only
    // when a new page commits, or within the page (history, fragment) while
    // no load is under way.
    std::optional<url::Url> shown;
    bool provisional = false;
    // The page's web process ending again and again: how many times in a
    // row it ended soon after a reload, when the last reload began, and the
    // reload that waits for its turn (removed with the window). While the
    // page is down (from its end until a page commits again) the scripts
    // given to it wait, to run in the page that comes back.
    struct PageEnds {
        int in_a_row = 0;
        std::chrono::steady_clock::time_point reloaded{};
        unsigned reload_source = 0;
        bool down = false;
        std::vector<std::pair<std::string, ScriptDone>> held;
    } page_ends;
};

// How a backend's windows are made.
struct WindowSettings {
    WebKitWebContext* context = nullptr;
    GdkPixbuf* icon = nullptr;  // may be null
    bool page_object = true;    // inject the global page object
    std::vector<std::string> page_scripts;
};

// Makes the window and its web view from the spec (title, sizes, minimum
// size, position, decorations, user agent, background) and connects the
// window's own signals. The page is not loaded yet; nothing is shown.
std::unique_ptr<NativeWindow> make_native_window(WindowHost& host, const WindowSpec& spec,
                                                 const WindowSettings& settings);

// A close request for the window labelled `label`, as from its close
// button (or from the ending signal `ending_signal`, when not 0): the core
// decides, and the window is destroyed when it agrees.
void request_close(WindowHost& host, const std::string& label, int ending_signal = 0);

// Applies the operation. After Destroy the record is gone.
Status apply_window_op(NativeWindow& window, WindowOp op);
Status begin_resize_drag(NativeWindow& window, ResizeDirection direction);
bool query_window(const NativeWindow& window, WindowQuery query);
void set_window_background(NativeWindow& window, std::optional<Rgba> color);

// Disconnects every handler that points at `window`, so that late signals of
// widgets that outlive the record find nothing.
void disconnect_window(NativeWindow& window);

// The default window icon as a pixbuf; null for an empty image.
GdkPixbuf* icon_pixbuf(const RgbaImage& image);

}  // namespace corvane::fw::gtk
