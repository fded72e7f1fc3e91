// From process start to the splash page on screen: the program against a
// bare WebKitGTK window (bench_bare_window) that loads the same page.
//
// Usage: bench_window_start <corvane-desktop> <bench_bare_window> <splash/index.html> [rounds]
// Each round starts one program, then the other, each with fresh HOME and
// XDG folders, and times from the start until the window shows the page's
// wordmark (the X server's pixels, polled); then the window is closed and
// the program waited for. Prints the best time of each and their ratio.

// Before Xlib, whose macros (Status, None...) would clash with its names.
#include "platform/process.h"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/gtk/x_windows.h"

namespace {

using Clock = std::chrono::steady_clock;

// True once the middle of the window holds the wordmark's dark pixels.
bool shows_wordmark(Display* display, ::Window window) {
    XImage* image = XGetImage(display, window, 460, 350, 400, 200, AllPlanes, ZPixmap);
    if (!image) return false;
    int dark = 0;
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            if (((pixel >> 16) & 0xff) < 0x40 && ((pixel >> 8) & 0xff) < 0x40 &&
                (pixel & 0xff) < 0x40)
                ++dark;
        }
    }
    XDestroyImage(image);
    return dark > 100;
}

// Milliseconds from the start until the wordmark shows; none on failure.
std::optional<double> time_start(Display* display, const std::string& program,
                                 const std::vector<std::string>& args) {
    char folder[] = "/tmp/corvane-bench-XXXXXX";
    if (!mkdtemp(folder)) return std::nullopt;
    const std::string root = folder;
    corvane::platform::Command command;
    command.program = program;
    command.args = args;
    for (const auto& [name, sub] : {std::pair{"HOME", "/home"},
                                    {"XDG_CONFIG_HOME", "/config"},
                                    {"XDG_DATA_HOME", "/data"},
                                    {"XDG_CACHE_HOME", "/cache"},
                                    {"XDG_RUNTIME_DIR", "/runtime"}}) {
        ::mkdir((root + sub).c_str(), 0700);
        command.set_env(name, root + sub);
    }
    command.in = corvane::platform::Stdio::null();
    command.err = corvane::platform::Stdio::null();
    const auto start = Clock::now();
    auto child = corvane::platform::spawn(std::move(command));
    if (!child) return std::nullopt;
    std::optional<double> elapsed;
    std::optional<::Window> window;
    const auto deadline = start + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        if (!window) {
            if (const auto shown = corvane::test::window_of_process(child->pid(), "Corvane")) {
                window = static_cast<::Window>(shown->id);
            }
        }
        if (window && shows_wordmark(display, *window)) {
            elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (window) corvane::test::ask_to_close(*window);
    if (!child->wait_for(std::chrono::seconds(30)).value_or(std::nullopt)) (void)child->kill();
    (void)child->wait();
    std::system(("rm -rf " + root).c_str());
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: bench_window_start <corvane-desktop> <bench_bare_window> "
                     "<splash/index.html> [rounds]\n");
        return 2;
    }
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    // Windows come and go while they are looked at: a request about one that
    // has gone just finds nothing.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    std::vector<double> ours, bare;
    for (int round = 0; round < rounds; ++round) {
        const auto a = time_start(display, argv[1], {});
        const auto b = time_start(display, argv[2], {argv[3]});
        if (!a || !b) {
            std::fprintf(stderr, "round %d: a window never showed the splash page\n", round + 1);
            return 1;
        }
        ours.push_back(*a);
        bare.push_back(*b);
    }
    XCloseDisplay(display);
    const double a = *std::min_element(ours.begin(), ours.end());
    const double b = *std::min_element(bare.begin(), bare.end());
    std::printf("corvane-desktop start to splash: %.0f ms\n", a);
    std::printf("bare WebKitGTK start to splash:  %.0f ms\n", b);
    std::printf("ratio corvane/bare: %.2f\n", a / b);
    return 0;
}
