/*
 * Takes the native frame off window `main` and lays an input window over its page that answers for
 * the maximise button and the resize ring. Both window procedures share one TitlebarChrome record,
 * kept alive by a reference count: the installer holds one reference until it is done, the two
 * subclasses hold one together until `main` is destroyed, and a running procedure holds one for
 * its call. Changes of size, activation, style or dpi reach refresh_titlebar_input, which reshapes
 * the input window and sends new metrics to the page.
 */
#include "shell/titlebar.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace corvane::shell {

namespace {

// Written only on the main thread.
bool g_titlebar_installed = false;

// Both lengths go to the page as they stand; unlike those from titlebar_sizes, they are not scaled
// by dpi.
constexpr double kTitlebarHeight = 44.0;
constexpr double kControlsInset = 138.0;

// The record may be gone after this call, so a caller must not touch it again unless it holds
// another reference.
void release(TitlebarChrome* chrome) {
    if (--chrome->references == 0) delete chrome;
}

// One reference for the length of a procedure call, so that the record
// outlives a tear-down that happens inside the call.
class ChromeHold {
public:
    // The record must not be null: the count is raised through it at once.
    explicit ChromeHold(TitlebarChrome* chrome) : chrome_(chrome) { ++chrome_->references; }
    ~ChromeHold() { release(chrome_); }
    ChromeHold(const ChromeHold&) = delete;
    ChromeHold& operator=(const ChromeHold&) = delete;

private:
    TitlebarChrome* chrome_;
};

bool has_caption(std::uint32_t style) { return (style & window_style::Caption) != 0; }
bool has_thick_frame(std::uint32_t style) { return (style & window_style::ThickFrame) != 0; }

// The maximise-button area in the input window's coordinates.
Rect button_area(int width, const TitlebarSizes& sizes) {
    // Measured from the right edge: a width of 1000 at 96 dpi gives x from 908 to 954 and y from 0
    // to 44.
    return {width - sizes.button_far, 0, width - sizes.button_near, sizes.button_height};
}

// Left and top edges belong to the area, right and bottom do not: in 908 to 954, x = 953 is inside
// and 954 is outside.
bool contains(const Rect& rect, int x, int y) {
    return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}

// Sends both flags together, so the page gets the whole button state with each event; nothing is
// sent once the window is torn down.
void emit_window_control_state(TitlebarChrome& chrome) {
    if (!chrome.active) return;
    (void)chrome.window->emit(kWindowControlStateEvent, Json{{"control", "maximize"},
                                                             {"hovered", chrome.hovered},
                                                             {"pressed", chrome.pressed}});
}

// A maximised window covers the work area, less one pixel on each edge
// where an auto-hiding taskbar waits at the monitor's edge, so the bar can
// still be brought up.
void keep_in_work_area(TitlebarWindow& native, Rect& proposed) {
    const auto info = native.nearest_monitor(proposed);
    // Without monitor data the proposed rectangle stays as the system gave it.
    if (!info) return;
    const bool left = native.auto_hide_bar(ScreenEdge::Left, info->monitor);
    const bool top = native.auto_hide_bar(ScreenEdge::Top, info->monitor);
    const bool right = native.auto_hide_bar(ScreenEdge::Right, info->monitor);
    const bool bottom = native.auto_hide_bar(ScreenEdge::Bottom, info->monitor);
    proposed = info->work;
    // An edge gives way only where the work area reaches the monitor's edge. With a monitor bottom
    // of 1080 and a hidden bar there, a work bottom of 1080 becomes 1079, while 1040 stays, since
    // a strip is free already.
    if (left && info->work.left == info->monitor.left) ++proposed.left;
    if (top && info->work.top == info->monitor.top) ++proposed.top;
    if (right && info->work.right == info->monitor.right) --proposed.right;
    if (bottom && info->work.bottom == info->monitor.bottom) --proposed.bottom;
}

// Adds the resize ring (the client area less its inner part) to `region`.
// False when a piece cannot be made or combined; the pieces are deleted
// either way.
bool add_border_ring(TitlebarWindow& native, NativeRegion region, int width, int height,
                     int border) {
    const NativeRegion outer = native.create_rect_region({0, 0, width, height});
    const NativeRegion inner =
        native.create_rect_region({border, border, width - border, height - border});
    // `outer` is reused for the result: first it becomes the ring (outer less inner), then the
    // ring is added to `region`. The checks for None come first, so a missing piece is never
    // combined.
    const bool joined = outer != NativeRegion::None && inner != NativeRegion::None &&
                        native.combine_region(outer, outer, inner, RegionMode::Diff) &&
                        native.combine_region(region, region, outer, RegionMode::Or);
    // Only the two pieces made here are deleted; `region` stays the caller's, also on failure.
    if (outer != NativeRegion::None) native.delete_region(outer);
    if (inner != NativeRegion::None) native.delete_region(inner);
    return joined;
}

// Hides the input window where it has nothing to offer (full screen, or a
// window that cannot be resized); otherwise shapes it to the button area,
// plus the ring while the window is not maximised, and lays it over the page.
void update_input_window(TitlebarChrome& chrome) {
    TitlebarWindow& native = *chrome.window;
    const std::uint32_t style = native.style(chrome.main_hwnd);
    if (!has_caption(style) || !has_thick_frame(style)) {
        native.hide_window(chrome.input_hwnd);
        return;
    }
    const auto client = native.client_rect(chrome.main_hwnd);
    // When the client area cannot be read, the input window keeps its earlier shape and place.
    if (!client) return;
    const int width = client->width();
    const int height = client->height();
    const TitlebarSizes sizes = titlebar_sizes(native.dpi(chrome.main_hwnd));

    const NativeRegion region = native.create_rect_region(button_area(width, sizes));
    if (region == NativeRegion::None) return;
    // A maximised window gets no ring, which matches titlebar_hit_test: it reports no resize codes
    // then.
    if (!native.is_zoomed(chrome.main_hwnd) &&
        !add_border_ring(native, region, width, height, sizes.border)) {
        native.delete_region(region);
        return;
    }
    // Once set, the region belongs to the window system and must not be deleted here; when the
    // call fails it is still ours, so it is freed.
    if (!native.set_window_region(chrome.input_hwnd, region, false)) {
        native.delete_region(region);
        return;
    }
    (void)native.set_window_pos(chrome.input_hwnd, WindowOrder::Top, {0, 0, width, height},
                                window_pos::ShowWindow | window_pos::NoActivate);
}

// Opposite sides and corners share a cursor, as they resize along the same line; other codes, the
// maximise button among them, get the arrow.
Cursor cursor_for(std::uintptr_t code) {
    switch (static_cast<HitTest>(code)) {
        case HitTest::Left:
        case HitTest::Right:
            return Cursor::SizeWestEast;
        case HitTest::Top:
        case HitTest::Bottom:
            return Cursor::SizeNorthSouth;
        case HitTest::TopLeft:
        case HitTest::BottomRight:
            return Cursor::SizeNorthwestSoutheast;
        case HitTest::TopRight:
        case HitTest::BottomLeft:
            return Cursor::SizeNortheastSouthwest;
        default:
            return Cursor::Arrow;
    }
}

constexpr std::uintptr_t code_of(HitTest code) { return static_cast<std::uintptr_t>(code); }

}  // namespace

int scaled_length(double length, unsigned dpi) {
    // A dpi below 96, zero included, counts as 96, so lengths do not shrink. Halves round away
    // from zero: 46 at 120 dpi is 57.5 and gives 58.
    const double scaled = std::round(length * std::max(dpi, 96U) / 96.0);
    // NaN would pass both range tests below, and converting it, or a value out of range, to int is
    // undefined; hence the checks before the cast.
    if (std::isnan(scaled)) return 0;
    if (scaled >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (scaled <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(scaled);
}

TitlebarSizes titlebar_sizes(unsigned dpi) {
    // At 96 dpi these are the plain numbers; at 144 dpi they become 9, 138, 69 and 66.
    return {scaled_length(6, dpi), scaled_length(92, dpi), scaled_length(46, dpi),
            scaled_length(44, dpi)};
}

HitTest titlebar_hit_test(int x, int y, int width, int height, unsigned dpi, std::uint32_t style,
                          bool maximized) {
    // A window that cannot be resized offers neither ring nor maximise button here.
    if (!has_thick_frame(style)) return HitTest::Client;
    const TitlebarSizes sizes = titlebar_sizes(dpi);
    // The ring is tested before the button and wins where they overlap. At 96 dpi and a width of
    // 1000, the point (930, 3) is Top and (930, 20) is MaxButton; maximised, both are MaxButton.
    if (!maximized) {
        const int b = sizes.border;
        const bool top = y < b;
        const bool bottom = y >= height - b;
        // The side columns are tested first because they hold the corners: within the border at
        // the left, y decides between the two corners and the plain side.
        if (x < b) return top ? HitTest::TopLeft : bottom ? HitTest::BottomLeft : HitTest::Left;
        if (x >= width - b) {
            return top ? HitTest::TopRight : bottom ? HitTest::BottomRight : HitTest::Right;
        }
        if (top) return HitTest::Top;
        if (bottom) return HitTest::Bottom;
    }
    return contains(button_area(width, sizes), x, y) ? HitTest::MaxButton : HitTest::Client;
}

void install_titlebar_input(std::shared_ptr<TitlebarWindow> window, NativeWindow main) {
    // This reference stays good after `window` is moved into the record below, because the record
    // then owns the object; it must not be used after the last release.
    TitlebarWindow& native = *window;
    (void)native.register_input_class();  // one registered already is simply used
    const NativeWindow input = native.create_input_window(main);
    // Nothing has been changed on `main` yet, so it simply keeps its native frame.
    if (input == NativeWindow::None) return;

    // One reference for this installer, one for the two subclasses.
    auto* chrome = new TitlebarChrome{.window = std::move(window),
                                      .main_hwnd = main,
                                      .input_hwnd = input,
                                      .references = 2};
    // With no subclass in place nobody else will drop the second reference, so both are released
    // here, after the last use of `native`.
    if (!native.set_subclass(main, Subclass::Main, chrome)) {
        native.destroy_window(input);
        release(chrome);
        release(chrome);
        return;
    }
    if (!native.set_subclass(input, Subclass::Input, chrome)) {
        // The first subclass is taken off before the record is freed; otherwise `main` would go on
        // calling its procedure with a dead pointer.
        native.remove_subclass(main, Subclass::Main);
        native.destroy_window(input);
        release(chrome);
        release(chrome);
        return;
    }
    (void)native.disable_frame_rendering(main);
    g_titlebar_installed = true;
    // Have the frame computed anew, now without the native one.
    (void)native.set_window_pos(main, WindowOrder::Unchanged, {},
                                window_pos::NoSize | window_pos::NoMove | window_pos::NoZOrder |
                                    window_pos::NoActivate | window_pos::FrameChanged);
    // The first refresh shapes and shows the input window and sends the page its first metrics.
    // The installer's reference keeps the record valid even if a call above tore the window down.
    refresh_titlebar_input(*chrome);
    release(chrome);
}

std::intptr_t titlebar_main_proc(NativeWindow window, const Message& message, std::uintptr_t,
                                 TitlebarChrome* chrome) {
    // Needed for NcDestroy below: it drops the subclasses' reference and still uses `native`
    // afterwards, which the record owns.
    const ChromeHold hold(chrome);
    TitlebarWindow& native = *chrome->window;
    switch (message.id) {
        case WindowMessage::NcCalcSize:
            // Without a proposed rectangle to adjust, or without a caption (as in full screen),
            // the system's own calculation stands.
            if (message.wparam == 0 || message.proposed == nullptr ||
                !has_caption(native.style(window))) {
                return native.default_proc(window, message);
            }
            // The client area covers the whole window: no native frame.
            if (native.is_zoomed(window)) keep_in_work_area(native, *message.proposed);
            return 0;
        case WindowMessage::NcDestroy: {
            // The flags are cleared before the subclasses come off, so a message arriving during
            // the tear-down neither refreshes nor emits. The old value is kept because the input
            // window may have gone first and removed its own subclass.
            const bool had_input = chrome->input_attached;
            chrome->active = false;
            chrome->input_attached = false;
            if (had_input) native.remove_subclass(chrome->input_hwnd, Subclass::Input);
            native.remove_subclass(window, Subclass::Main);
            g_titlebar_installed = false;
            release(chrome);  // the subclasses' reference
            return native.default_proc(window, message);
        }
        default: {
            // The default procedure runs first, so that the refresh measures the window after the
            // change; its answer is still the one returned.
            const std::intptr_t answer = native.default_proc(window, message);
            switch (message.id) {
                case WindowMessage::Size:
                case WindowMessage::Activate:
                case WindowMessage::StyleChanged:
                case WindowMessage::DpiChanged:
                    refresh_titlebar_input(*chrome);
                    break;
                default:
                    break;
            }
            return answer;
        }
    }
}

std::intptr_t titlebar_input_proc(NativeWindow window, const Message& message, std::uintptr_t,
                                  TitlebarChrome* chrome) {
    const ChromeHold hold(chrome);
    TitlebarWindow& native = *chrome->window;
    const NativeWindow main = chrome->main_hwnd;
    switch (message.id) {
        case WindowMessage::NcHitTest: {
            const auto rect = native.window_rect(window);
            if (!rect) return native.default_proc(window, message);
            // The screen position is packed as two signed 16-bit halves, x low and y high. The
            // sign matters on monitors left of or above the main one: 0xFFF6 is -10, which in a
            // window starting at -500 gives x = 490.
            const auto bits = static_cast<std::uintptr_t>(message.lparam);
            const int x = static_cast<std::int16_t>(bits & 0xFFFF) - rect->left;
            const int y = static_cast<std::int16_t>((bits >> 16) & 0xFFFF) - rect->top;
            const HitTest code =
                titlebar_hit_test(x, y, rect->width(), rect->height(), native.dpi(main),
                                  native.style(main), native.is_zoomed(main));
            return static_cast<std::intptr_t>(code);
        }
        case WindowMessage::SetCursor:
            (void)native.set_cursor(
                cursor_for(static_cast<std::uintptr_t>(message.lparam) & 0xFFFF));
            // A nonzero answer tells the system that the cursor is set, so it does not put another
            // in its place.
            return 1;
        // The page is told only when the hover state changes, not on each move; the leave notice
        // is asked for anew every time, since one request serves for one leave.
        case WindowMessage::NcMouseMove: {
            const bool hovered = message.wparam == code_of(HitTest::MaxButton);
            if (hovered != chrome->hovered) {
                chrome->hovered = hovered;
                emit_window_control_state(*chrome);
            }
            (void)native.track_mouse_leave(window);
            return 0;
        }
        case WindowMessage::NcLButtonDown:
            // A press on the button is kept from `main` and only noted; the action waits for the
            // release.
            if (message.wparam == code_of(HitTest::MaxButton)) {
                chrome->pressed = true;
                emit_window_control_state(*chrome);
            } else {
                // A press on the resize ring: window `main` handles it as a
                // press on its own frame at that code.
                native.send_message(main, message);
            }
            return 0;
        case WindowMessage::NcLButtonUp: {
            // The press ends wherever the release falls, so letting go off the button cancels it.
            // Maximising needs a noted press, a release on the button and a window that is still
            // live and resizable.
            const bool was_pressed = std::exchange(chrome->pressed, false);
            emit_window_control_state(*chrome);
            if (was_pressed && chrome->active && message.wparam == code_of(HitTest::MaxButton) &&
                has_thick_frame(native.style(main))) {
                // The command is posted, not sent, so `main` changes size after this procedure has
                // returned.
                const SystemCommand command =
                    native.is_zoomed(main) ? SystemCommand::Restore : SystemCommand::Maximize;
                (void)native.post_message(main, {.id = WindowMessage::SysCommand,
                                                 .wparam = static_cast<std::uintptr_t>(command)});
            }
            return 0;
        }
        case WindowMessage::NcMouseLeave:
            chrome->hovered = false;
            // Leaving also forgets the press: coming back and releasing on the button does
            // nothing.
            chrome->pressed = false;
            emit_window_control_state(*chrome);
            return 0;
        case WindowMessage::NcDestroy:
            // Tells later refreshes to leave this window alone and the tear-down of `main` not to
            // remove the subclass again. The shared reference is not dropped here; `main` does
            // that.
            chrome->input_attached = false;
            native.remove_subclass(window, Subclass::Input);
            return native.default_proc(window, message);
        default:
            return native.default_proc(window, message);
    }
}

std::intptr_t titlebar_input_class_proc(TitlebarWindow& native, NativeWindow window,
                                        const Message& message) {
    // Claims the background as erased without painting, so that nothing is drawn over the page
    // beneath.
    if (message.id == WindowMessage::EraseBackground) return 1;
    return native.default_proc(window, message);
}

void refresh_titlebar_input(TitlebarChrome& chrome) {
    // The calls below can send messages that lead back here; `refreshing` makes such a nested call
    // return at once. The caller must hold a reference, as the record is written again at the end.
    if (!chrome.active || chrome.refreshing) return;
    chrome.refreshing = true;
    if (chrome.input_attached) update_input_window(chrome);
    // Tested again because reshaping the input window may have let a tear-down in.
    if (chrome.active) {
        (void)chrome.window->emit(kTitlebarMetricsEvent,
                                  build_titlebar_metrics(*chrome.window, chrome.main_hwnd));
    }
    chrome.refreshing = false;
}

bool titlebar_installed() { return g_titlebar_installed; }

Json build_titlebar_metrics(TitlebarWindow& native, NativeWindow main) {
    // A missing caption is reported as full screen, and the page then gets no inset for the window
    // controls.
    const bool framed = has_caption(native.style(main));
    return Json{
        {"overlay", true},
        {"customControls", true},
        {"height", kTitlebarHeight},
        {"fullscreen", !framed},
        {"maximized", native.is_zoomed(main)},
        {"resizable", has_thick_frame(native.style(main))},
        {"nativeResize", true},
        {"controlsInset", framed ? kControlsInset : 0.0},
    };
}

Json titlebar_metrics_for(std::string_view window_label,
                          const Result<NativeTitlebarTarget>& target) {
    // Another window, a title bar not installed or already torn down, or a target without its
    // native side gets the short answer, with no measurements in it.
    if (window_label == "main" && titlebar_installed() && target && target->native) {
        return build_titlebar_metrics(*target->native, target->handle);
    }
    return Json{{"overlay", false}};
}

}  // namespace corvane::shell
