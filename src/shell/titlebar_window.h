#pragma once
// The native side of window `main` that the page-drawn title bar drives: the
// window messages it handles with their parameters, and the operations that a
// Windows window offers for them. Numeric values are those of the Windows
// API, so a Windows implementation passes them through unchanged.
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace corvane::shell {

struct TitlebarChrome;

enum class NativeWindow : std::uintptr_t { None = 0 };
enum class NativeRegion : std::uintptr_t { None = 0 };

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    [[nodiscard]] int width() const { return right - left; }
    [[nodiscard]] int height() const { return bottom - top; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// The messages the title bar's window procedures act on.
enum class WindowMessage : std::uint32_t {
    Size = 0x0005,
    Activate = 0x0006,
    EraseBackground = 0x0014,
    SetCursor = 0x0020,
    StyleChanged = 0x007D,
    NcDestroy = 0x0082,
    NcCalcSize = 0x0083,
    NcHitTest = 0x0084,
    NcMouseMove = 0x00A0,
    NcLButtonDown = 0x00A1,
    NcLButtonUp = 0x00A2,
    SysCommand = 0x0112,
    NcMouseLeave = 0x02A2,
    DpiChanged = 0x02E0,
};

// One message with its parameters.
//   NcHitTest: lparam holds the screen point, x in the low 16 bits and y in
//     the next 16, each signed (see point_lparam).
//   SetCursor: the low 16 bits of lparam hold the hit-test code.
//   NcMouseMove, NcLButtonDown, NcLButtonUp: wparam is the hit-test code.
//   NcCalcSize: wparam is non-zero when the proposed client rectangle is to
//     be computed; `proposed` points at it (the first rectangle lParam
//     carries) and is changed in place.
//   SysCommand: wparam is the command.
struct Message {
    WindowMessage id{};
    std::uintptr_t wparam = 0;
    std::intptr_t lparam = 0;
    Rect* proposed = nullptr;
};

inline std::intptr_t point_lparam(int x, int y) {
    return static_cast<std::intptr_t>((static_cast<std::uint32_t>(y & 0xFFFF) << 16) |
                                      static_cast<std::uint32_t>(x & 0xFFFF));
}

enum class HitTest : std::uintptr_t {
    Client = 1,
    MaxButton = 9,
    Left = 10,
    Right = 11,
    Top = 12,
    TopLeft = 13,
    TopRight = 14,
    Bottom = 15,
    BottomLeft = 16,
    BottomRight = 17,
};

enum class SystemCommand : std::uintptr_t {
    Maximize = 0xF030,
    Restore = 0xF120,
};

// Window style bits.
namespace window_style {
inline constexpr std::uint32_t Border = 0x00800000;
inline constexpr std::uint32_t DialogFrame = 0x00400000;
inline constexpr std::uint32_t Caption = Border | DialogFrame;
inline constexpr std::uint32_t ThickFrame = 0x00040000;
inline constexpr std::uint32_t Child = 0x40000000;
inline constexpr std::uint32_t ClipSiblings = 0x04000000;
}  // namespace window_style

// Flags of set_window_pos.
namespace window_pos {
inline constexpr std::uint32_t NoSize = 0x0001;
inline constexpr std::uint32_t NoMove = 0x0002;
inline constexpr std::uint32_t NoZOrder = 0x0004;
inline constexpr std::uint32_t NoActivate = 0x0010;
inline constexpr std::uint32_t FrameChanged = 0x0020;
inline constexpr std::uint32_t ShowWindow = 0x0040;
}  // namespace window_pos

// Where set_window_pos puts the window among its siblings (ignored with NoZOrder).
enum class WindowOrder { Top, Unchanged };

enum class Cursor { Arrow, SizeWestEast, SizeNorthSouth, SizeNorthwestSoutheast, SizeNortheastSouthwest };

enum class ScreenEdge : std::uint32_t { Left = 0, Top = 1, Right = 2, Bottom = 3 };

enum class RegionMode : int { Or = 2, Diff = 4 };

// Which of the two title-bar procedures a window is subclassed with.
enum class Subclass { Main, Input };
inline constexpr std::uintptr_t kTitlebarSubclassId = 0x434F5256;

struct MonitorInfo {
    Rect monitor;
    Rect work;
};

// What a Windows window offers the title bar. All calls come on the main
// thread; a subclassed window's messages reach titlebar_main_proc or
// titlebar_input_proc with the record given to set_subclass.
class TitlebarWindow {
public:
    virtual ~TitlebarWindow() = default;

    // ---- windows, subclasses and messages ----

    // Registers the input window class (class procedure titlebar_input_class_proc).
    virtual bool register_input_class() = 0;
    // A child of `parent` of the input class, WS_CHILD | WS_CLIPSIBLINGS,
    // at (0, 0) with size 0; None when it cannot be made.
    virtual NativeWindow create_input_window(NativeWindow parent) = 0;
    virtual void destroy_window(NativeWindow window) = 0;
    virtual bool set_subclass(NativeWindow window, Subclass procedure, TitlebarChrome* chrome) = 0;
    virtual bool remove_subclass(NativeWindow window, Subclass procedure) = 0;
    // The handling the window would give the message without the subclass.
    virtual std::intptr_t default_proc(NativeWindow window, const Message& message) = 0;
    // Delivers the message now and answers the window's answer.
    virtual std::intptr_t send_message(NativeWindow window, const Message& message) = 0;
    // Queues the message for the window.
    virtual bool post_message(NativeWindow window, const Message& message) = 0;

    // ---- reading ----

    virtual unsigned dpi(NativeWindow window) = 0;
    virtual std::uint32_t style(NativeWindow window) = 0;
    virtual bool is_zoomed(NativeWindow window) = 0;
    // In screen coordinates.
    virtual std::optional<Rect> window_rect(NativeWindow window) = 0;
    // In the window's own coordinates: (0, 0) to its client size.
    virtual std::optional<Rect> client_rect(NativeWindow window) = 0;
    // The monitor nearest to the rectangle.
    virtual std::optional<MonitorInfo> nearest_monitor(const Rect& rect) = 0;
    // True when an auto-hiding taskbar sits on that edge of the monitor.
    virtual bool auto_hide_bar(ScreenEdge edge, const Rect& monitor) = 0;

    // ---- changing ----

    // Switches off the system's drawing of the non-client frame.
    virtual bool disable_frame_rendering(NativeWindow window) = 0;
    virtual bool set_window_pos(NativeWindow window, WindowOrder order, const Rect& rect,
                                std::uint32_t flags) = 0;
    virtual void hide_window(NativeWindow window) = 0;
    virtual NativeRegion create_rect_region(const Rect& rect) = 0;
    // dest = a (mode) b.
    virtual bool combine_region(NativeRegion dest, NativeRegion a, NativeRegion b,
                                RegionMode mode) = 0;
    virtual void delete_region(NativeRegion region) = 0;
    // On success the window owns the region.
    virtual bool set_window_region(NativeWindow window, NativeRegion region, bool redraw) = 0;
    // Loads the system cursor and sets it; false when it cannot be loaded.
    virtual bool set_cursor(Cursor cursor) = 0;
    // Asks for a non-client leave notice for the window.
    virtual bool track_mouse_leave(NativeWindow window) = 0;

    // Emits the event application-wide through the framework's main window object.
    virtual Status emit(std::string_view event, const Json& payload) = 0;
};

}  // namespace corvane::shell
