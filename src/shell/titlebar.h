#pragma once
// The native half of the page-drawn title bar of window `main`: the window
// loses its frame from the layout, a maximised window stays inside the work
// area, and an input child window that draws nothing lies over the page to
// give the resize border and the maximise-button area. Hover and press on
// that area and the title-bar metrics go to the page as events.
//
// It runs where the platform offers a TitlebarWindow for window `main`; on
// Linux none exists, the title bar is never installed and the window keeps
// its native frame.
#include <cstdint>
#include <memory>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "framework/window.h"
#include "shell/titlebar_window.h"

namespace corvane::shell {

inline constexpr std::string_view kTitlebarMetricsEvent = "corvane://titlebar-metrics";
inline constexpr std::string_view kWindowControlStateEvent = "corvane://window-control-state";

// The record the two subclass procedures share. Main thread only, so the
// reference count is a plain integer: the subclass registrations together
// hold one reference and each running procedure call one more; the record
// is freed with the last.
struct TitlebarChrome {
    std::shared_ptr<TitlebarWindow> window;
    NativeWindow main_hwnd = NativeWindow::None;
    NativeWindow input_hwnd = NativeWindow::None;
    bool refreshing = false;
    // Cleared when window `main` is destroyed: no event, no refresh and no
    // maximise after that.
    bool active = true;
    // Cleared when either window is destroyed.
    bool input_attached = true;
    bool hovered = false;
    bool pressed = false;
    int references = 0;
};

// Lengths given in 96-DPI pixels, scaled to the window's DPI (below 96
// counts as 96), rounded half away from zero, saturated to 32 bits; NaN is 0.
int scaled_length(double length, unsigned dpi);

struct TitlebarSizes {
    int border;         // the resize border
    int button_far;     // far edge of the maximise-button area, from the right
    int button_near;    // near edge, from the right
    int button_height;  // height of the area
};
TitlebarSizes titlebar_sizes(unsigned dpi);

// The hit-test code of a point of the input window (w by h, the client area
// of window `main`) for window `main`'s DPI, style and maximised state.
HitTest titlebar_hit_test(int x, int y, int width, int height, unsigned dpi, std::uint32_t style,
                          bool maximized);

// Installs the title bar on window `main`. Every failure is silent and
// leaves the window as it was.
void install_titlebar_input(std::shared_ptr<TitlebarWindow> window, NativeWindow main);

// The window procedures (subclass identifier kTitlebarSubclassId, reference
// data the record).
std::intptr_t titlebar_main_proc(NativeWindow window, const Message& message,
                                 std::uintptr_t subclass_id, TitlebarChrome* chrome);
std::intptr_t titlebar_input_proc(NativeWindow window, const Message& message,
                                  std::uintptr_t subclass_id, TitlebarChrome* chrome);
// The input window class's own procedure: it never draws.
std::intptr_t titlebar_input_class_proc(TitlebarWindow& native, NativeWindow window,
                                        const Message& message);

// Lays the input window over the page again and tells the page the metrics;
// a nested call does nothing.
void refresh_titlebar_input(TitlebarChrome& chrome);

// Set once the title bar is installed, cleared when window `main` is destroyed.
bool titlebar_installed();

// The metrics record, read from window `main` now.
Json build_titlebar_metrics(TitlebarWindow& native, NativeWindow main);

// What the platform offers for a framework window's title bar: its native
// operations and the window's handle. Fails on Linux.
struct NativeTitlebarTarget {
    std::shared_ptr<TitlebarWindow> native;
    NativeWindow handle = NativeWindow::None;
};
Result<NativeTitlebarTarget> native_titlebar_target(const fw::Window& window);

// The answer of `desktop_titlebar_metrics` for a caller in the window of
// that label: the metrics record when it is window `main`, the title bar is
// installed and the window has a handle; otherwise {"overlay": false}.
Json titlebar_metrics_for(std::string_view window_label,
                          const Result<NativeTitlebarTarget>& target);

}  // namespace corvane::shell
