/*
 * Builds a top-level GTK window around one web view and connects its signals to a NativeWindow
 * record, passed to the handlers as a raw pointer. The handlers save what GTK reports (window
 * state, focus, the last press), and the operations and queries further down read it back. Closing
 * runs in two steps: the core is asked first, and when it agrees the widget is destroyed, which
 * reaches the host through the destroy signal. Because a call into the core or the host can remove
 * the record, handlers copy what they need beforehand and look the window up again by label.
 */
#include "framework/gtk/native_window.h"

#include <cmath>
#include <cstdio>

#include "common/tokens.h"
#include "framework/gtk/page_channel.h"
#include "framework/gtk/page_view.h"

namespace corvane::fw::gtk {

namespace {

// Rounds to the nearest whole pixel, halves away from zero: 799.5 becomes 800, where a plain cast
// would give 799.
int pixels(double logical) { return static_cast<int>(std::lround(logical)); }

// ---- the window's own signals ----

// The person asked to close: the core decides; the default close never runs.
gboolean on_delete(GtkWidget*, GdkEvent*, NativeWindow* window) {
    request_close(*window->host, window->label);
    // TRUE stops GTK's own handling, which would destroy the window even when the core had
    // declined.
    return TRUE;
}

// The host forgets the window in this call, so the record must not be touched after it.
void on_destroy(GtkWidget*, NativeWindow* window) { window->host->window_destroyed(*window); }

// Keeps the whole state mask, since GTK 3 reports iconified and maximized through this event;
// ToggleMaximize and query_window depend on it.
gboolean on_state(GtkWidget*, GdkEventWindowState* event, NativeWindow* window) {
    window->state = event->new_window_state;
    return FALSE;
}

void on_active(GObject*, GParamSpec*, NativeWindow* window) {
    const bool active = gtk_window_is_active(window->window) != FALSE;
    // A notification that changes nothing is dropped, so the core hears of each focus change once.
    if (active == window->active) return;
    window->active = active;
    // Host and label are copied before the core is called, because its reaction may destroy the
    // window and the record with it.
    WindowHost* host = window->host;
    const std::string label = window->label;
    if (auto sink = host->events()) sink->window_focus_changed(label, active);
}

gboolean on_press(GtkWidget*, GdkEventButton* event, NativeWindow* window) {
    // Other buttons leave the saved press alone, so a right click during a primary press does not
    // spoil a drag.
    if (event->button == GDK_BUTTON_PRIMARY) {
        window->press = Press{event->button, static_cast<int>(event->x_root),
                              static_cast<int>(event->y_root), event->time, true};
    }
    // FALSE lets the event go on to the web view, so the page still sees the click.
    return FALSE;
}

gboolean on_release(GtkWidget*, GdkEventButton* event, NativeWindow* window) {
    // Only the release of the recorded button ends the press; letting go of another one leaves it
    // held.
    if (event->button == window->press.button) window->press.held = false;
    return FALSE;
}

// The press a drag can start from: the last one, while its button is still down.
std::optional<Press> held_press(const NativeWindow& window) {
    // The flag alone is not enough: once the window manager takes over the pointer for a drag, the
    // release may not arrive here. The pointer's present button mask is therefore checked as well.
    if (!window.press.held) return std::nullopt;
    // There is no GdkWindow until the widget is realized, and then nothing to drag.
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window.window));
    if (!surface) return std::nullopt;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(surface));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    GdkModifierType mask{};
    gdk_window_get_device_position(surface, pointer, nullptr, nullptr, &mask);
    // Button masks are consecutive bits, so button 1 shifts by 0 and gives GDK_BUTTON1_MASK
    // itself.
    const auto button_mask = static_cast<unsigned>(GDK_BUTTON1_MASK) << (window.press.button - 1);
    if ((static_cast<unsigned>(mask) & button_mask) == 0) return std::nullopt;
    return window.press;
}

GdkWindowEdge edge_of(ResizeDirection direction) {
    switch (direction) {
        case ResizeDirection::East:
            return GDK_WINDOW_EDGE_EAST;
        case ResizeDirection::North:
            return GDK_WINDOW_EDGE_NORTH;
        case ResizeDirection::NorthEast:
            return GDK_WINDOW_EDGE_NORTH_EAST;
        case ResizeDirection::NorthWest:
            return GDK_WINDOW_EDGE_NORTH_WEST;
        case ResizeDirection::South:
            return GDK_WINDOW_EDGE_SOUTH;
        case ResizeDirection::SouthEast:
            return GDK_WINDOW_EDGE_SOUTH_EAST;
        case ResizeDirection::SouthWest:
            return GDK_WINDOW_EDGE_SOUTH_WEST;
        case ResizeDirection::West:
            return GDK_WINDOW_EDGE_WEST;
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn about a direction left out.
    return GDK_WINDOW_EDGE_SOUTH_EAST;
}

WebKitWebView* make_webview(const NativeWindow& native, const WindowSpec& spec,
                            const WindowSettings& settings) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (settings.page_object) {
        const std::string source =
            page_object_script(native.key, native.label, settings.page_scripts);
        // Injected at document start, so the page object exists before the page's own scripts run,
        // and in the top frame only: embedded frames do not get it.
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    WebKitSettings* web_settings = webkit_settings_new();
    // Every request of a page for a new window reaches the new-window hook,
    // a script's too (the engine's pop-up blocker would drop some unseen);
    // the hook decides whether any window opens.
    webkit_settings_set_javascript_can_open_windows_automatically(web_settings, TRUE);
    watch_top_level_navigations(content, web_settings, native.navigation_key);
    if (spec.config.user_agent) {
        webkit_settings_set_user_agent(web_settings, spec.config.user_agent->c_str());
    }
    // The context and the content manager can be given only at construction, so both must be ready
    // by now. The view takes its own references, which is why the local ones are dropped next.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", settings.context,
                                              "user-content-manager", content, "settings",
                                              web_settings, nullptr));
    g_object_unref(web_settings);
    g_object_unref(content);
    return view;
}

}  // namespace

NativeWindow::~NativeWindow() {
    // A reload still waiting its turn is cancelled, so that it cannot fire for a window that is
    // gone.
    if (page_ends.reload_source != 0) g_source_remove(page_ends.reload_source);
    // Scripts held while the page was down will not run now; their callbacks are told so rather
    // than left waiting. The list is moved out first, so a callback cannot disturb the loop.
    for (auto& [script, done] : std::exchange(page_ends.held, {})) {
        if (done) done(fail("the window is gone"));
    }
    if (background) g_object_unref(background);
}

std::unique_ptr<NativeWindow> make_native_window(WindowHost& host, const WindowSpec& spec,
                                                 const WindowSettings& settings) {
    const WindowConfig& config = spec.config;
    auto native = std::make_unique<NativeWindow>();
    native->host = &host;
    native->label = config.label;
    native->webview_label = spec.webview_label;
    // Keys and labels must be set before make_webview, which builds them into the page object's
    // script and the navigation watch.
    native->key = tokens::random_hex_token();
    native->navigation_key = tokens::random_hex_token();

    native->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    GtkWindow* window = native->window;
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, pixels(config.width), pixels(config.height));
    // Setting one minimum is enough to send hints; the missing one counts as 0. A minimum width of
    // 400 alone gives 400 by 0, which sets no floor for the height.
    if (config.min_width || config.min_height) {
        GdkGeometry hints{};
        hints.min_width = pixels(config.min_width.value_or(0));
        hints.min_height = pixels(config.min_height.value_or(0));
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_position(window, config.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_focus_on_map(window, config.focus);
    if (settings.icon) gtk_window_set_icon(window, settings.icon);

    native->webview = make_webview(*native, spec, settings);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(native->webview));
    // Shown while its window is still hidden: WindowOp::Show shows the window widget alone, not
    // its children.
    gtk_widget_show(GTK_WIDGET(native->webview));
    set_window_background(*native, config.background_color);

    // The record lives on the heap, so this address stays valid when the unique_ptr is handed to
    // the caller. It must be disconnected with disconnect_window if the widgets outlive the
    // record.
    NativeWindow* data = native.get();
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), data);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), data);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), data);
    g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active), data);
    // Presses are watched on the web view, which fills the window and receives the pointer events
    // in the page.
    g_signal_connect(native->webview, "button-press-event", G_CALLBACK(on_press), data);
    g_signal_connect(native->webview, "button-release-event", G_CALLBACK(on_release), data);
    return native;
}

void request_close(WindowHost& host, const std::string& label, int ending_signal) {
    const std::string name = label;  // `label` may live in the record that goes away
    auto sink = host.events();
    // Without a listener nobody can agree, so the window stays open.
    if (!sink || !sink->close_requested(name, ending_signal)) return;
    // Looked up afresh, since the core may have destroyed the window while deciding; a pointer
    // kept from before could dangle.
    if (NativeWindow* still = host.find_window(name)) {
        (void)apply_window_op(*still, WindowOp::Destroy);
    }
}

Status apply_window_op(NativeWindow& native, WindowOp op) {
    GtkWindow* window = native.window;
    switch (op) {
        case WindowOp::Show:
            gtk_widget_show(GTK_WIDGET(window));
            break;
        case WindowOp::Hide:
            gtk_widget_hide(GTK_WIDGET(window));
            break;
        case WindowOp::Minimize:
            gtk_window_iconify(window);
            break;
        case WindowOp::Unminimize:
            gtk_window_deiconify(window);
            break;
        case WindowOp::Maximize:
            gtk_window_maximize(window);
            break;
        case WindowOp::Unmaximize:
            gtk_window_unmaximize(window);
            break;
        case WindowOp::ToggleMaximize:
            // Goes by the last state GTK reported, not by requests still under way: two toggles
            // before the state event arrives both ask for the same thing.
            if (native.state & GDK_WINDOW_STATE_MAXIMIZED) {
                gtk_window_unmaximize(window);
            } else {
                gtk_window_maximize(window);
            }
            break;
        case WindowOp::Focus:
            // Also shows a hidden window and restores a minimized one, besides asking for the
            // focus.
            gtk_window_present(window);
            break;
        case WindowOp::StartDragging: {
            const auto press = held_press(native);
            if (!press) return fail("no pointer button is held down to drag the window with");
            // The window manager carries out the move from here; it needs the original press's
            // button, root position and time to tie the drag to that press.
            gtk_window_begin_move_drag(window, static_cast<int>(press->button), press->root_x,
                                       press->root_y, press->time);
            break;
        }
        case WindowOp::Destroy:
            // The destroy signal is emitted within this call, so `native` may already be gone when
            // it returns; nothing after it may read the record.
            gtk_widget_destroy(GTK_WIDGET(window));  // reports through on_destroy
            break;
    }
    return {};
}

Status begin_resize_drag(NativeWindow& native, ResizeDirection direction) {
    // Same rule as for moving: without a button still held down the request fails and no resize
    // starts.
    const auto press = held_press(native);
    if (!press) return fail("no pointer button is held down to resize the window with");
    gtk_window_begin_resize_drag(native.window, edge_of(direction), static_cast<int>(press->button),
                                 press->root_x, press->root_y, press->time);
    return {};
}

bool query_window(const NativeWindow& native, WindowQuery query) {
    switch (query) {
        case WindowQuery::Focused:
            return gtk_window_is_active(native.window) != FALSE;
        case WindowQuery::Visible:
            // Means shown rather than seen: a minimized window still counts as visible.
            return gtk_widget_get_visible(GTK_WIDGET(native.window)) != FALSE;
        case WindowQuery::Minimized:
            return (native.state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        case WindowQuery::Maximized:
            return (native.state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    }
    return false;
}

void set_window_background(NativeWindow& native, std::optional<Rgba> color) {
    GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(native.window));
    // The previous provider goes first, otherwise each change of colour would leave one more style
    // sheet on the window.
    if (native.background) {
        gtk_style_context_remove_provider(style, GTK_STYLE_PROVIDER(native.background));
        g_object_unref(native.background);
        native.background = nullptr;
    }
    // The web engine's own default: opaque white.
    GdkRGBA page{1.0, 1.0, 1.0, 1.0};
    if (color) {
        // Bytes become fractions of one: 255 gives 1.0 and 128 about 0.502.
        page = GdkRGBA{color->r / 255.0, color->g / 255.0, color->b / 255.0, color->a / 255.0};
        char css[128];
        std::snprintf(css, sizeof css, "window { background-color: rgba(%u, %u, %u, %.3f); }",
                      unsigned{color->r}, unsigned{color->g}, unsigned{color->b}, page.alpha);
        native.background = gtk_css_provider_new();
        gtk_css_provider_load_from_data(native.background, css, -1, nullptr);
        gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(native.background),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    // Set without a colour too, so clearing it brings the page back to white while the window
    // falls back to its theme.
    webkit_web_view_set_background_color(native.webview, &page);
}

void disconnect_window(NativeWindow& native) {
    // Handlers are matched by their data pointer, so those connected elsewhere with this record go
    // as well. Both widgets must still exist at this point.
    g_signal_handlers_disconnect_by_data(native.window, &native);
    g_signal_handlers_disconnect_by_data(native.webview, &native);
}

GdkPixbuf* icon_pixbuf(const RgbaImage& image) {
    // Four bytes per pixel, rows without padding: a 32 by 32 icon must hold exactly 4096 bytes.
    // Any other length is refused, as the pixbuf would read rows that do not match the data.
    const std::size_t size = std::size_t{image.width} * image.height * 4;
    if (image.width == 0 || image.height == 0 || image.pixels.size() != size) return nullptr;
    // Copies the pixels, so the pixbuf does not depend on `image` staying alive. The pixbuf keeps
    // its own reference to the bytes, and the caller owns the pixbuf.
    GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
        static_cast<int>(image.height), static_cast<int>(image.width * 4));
    g_bytes_unref(bytes);
    return pixbuf;
}

}  // namespace corvane::fw::gtk
