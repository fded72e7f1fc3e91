// From process start to the splash page on screen: the program against a
// bare WebKitGTK window (bench_bare_window) that loads the same page.
//
// Usage: bench_window_start <corvane-desktop> <bench_bare_window> <splash/index.html> [rounds]
// Each round starts one program, then the other (ours first in even rounds,
// the bare window first in odd ones), each with fresh HOME and XDG folders,
// and times from the start until the window shows the page's wordmark on the
// page's background (the X server's pixels, polled); once the page is up it
// lets the program idle for a second and reads its resident memory (VmRSS;
// ours: the program's and its launcher's private memory); then
// the window is closed and the program waited for, and with it every
// process it started: the bench is their subreaper, so the engine's
// children, which may still write their caches into the fresh folders after
// the program has ended, are waited for before the folders are removed.
// Prints the best time of each, the median resident memory of each, and
// their ratios.

// Before Xlib, whose macros (Status, None...) would clash with its names.
#include "platform/process.h"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/gtk/x_windows.h"
#include "support/process_table.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Round {
    double ms = 0;   // start to the wordmark on screen
    double rss = 0;  // the main process's resident memory, page up and idle, in MB
};

// The first of `fields` found in /proc/<pid>/<file>, in MB (the kernel
// gives kB), added up; 0 when none can be read.
double memory_mb(pid_t pid, const char* file, std::initializer_list<std::string_view> fields) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    double kb = 0;
    for (std::string line; std::getline(in, line);) {
        for (const auto field : fields) {
            if (line.starts_with(field)) kb += std::atof(line.c_str() + field.size());
        }
    }
    return kb / 1024.0;
}

// What a started program holds: the process's VmRSS; for ours, the program
// that its launcher started, plus the launcher's own private memory (what
// it shares with the program, the libraries' pages, is counted once).
double resident_mb(pid_t started) {
    const pid_t program = corvane::test::child_named(started, "corvane-app");
    if (program <= 0) return memory_mb(started, "status", {"VmRSS:"});
    return memory_mb(program, "status", {"VmRSS:"}) +
           memory_mb(started, "smaps_rollup", {"Private_Clean:", "Private_Dirty:"});
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The splash page's colours (splash/index.html): its background and the
// wordmark's, light and dark.
struct PageColours {
    unsigned long background;
    unsigned long text;
};
constexpr PageColours kSplashColours[] = {{0xffffff, 0x18181b}, {0x171717, 0xfafafa}};

// True once the middle of the window shows the wordmark on the page's own
// background: more than half of it of the page's background colour, and more
// than 100 pixels of exactly the wordmark's colour (it has about 500). A
// window that is mapped but not painted yet is black (0x000000) on this X
// server, and then the toolkit's window background (0xf6f5f4) until the page
// paints: neither counts.
bool shows_wordmark(Display* display, ::Window window) {
    XImage* image = XGetImage(display, window, 460, 350, 400, 200, AllPlanes, ZPixmap);
    if (!image) return false;
    bool shown = false;
    for (const auto& colours : kSplashColours) {
        int background = 0;
        int text = 0;
        for (int y = 0; y < image->height; ++y) {
            for (int x = 0; x < image->width; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y) & 0xffffff;
                background += pixel == colours.background;
                text += pixel == colours.text;
            }
        }
        shown = shown || (background * 2 > image->width * image->height && text > 100);
    }
    XDestroyImage(image);
    return shown;
}

// Waits until every process left of a round has ended: once the program has
// ended, what it started is this process's child (the subreaper's). False
// when one is still there after `limit`.
bool reap_leftovers(std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (true) {
        const pid_t got = ::waitpid(-1, nullptr, WNOHANG);
        if (got < 0 && errno == ECHILD) return true;
        if (got > 0) continue;
        if (got < 0 && errno != EINTR) return false;
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The time from the start until the wordmark shows, and the memory held
// once the page is up and idle; none on failure.
std::optional<Round> time_start(Display* display, const std::string& program,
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
    std::optional<Round> round;
    std::optional<::Window> window;
    const auto deadline = start + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        if (!window) {
            if (const auto shown = corvane::test::window_of_process(child->pid(), "Corvane")) {
                window = static_cast<::Window>(shown->id);
            }
        }
        if (window && shows_wordmark(display, *window)) {
            round = Round{std::chrono::duration<double, std::milli>(Clock::now() - start).count()};
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (round) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        round->rss = resident_mb(child->pid());
    }
    if (window) corvane::test::ask_to_close(*window);
    if (!child->wait_for(std::chrono::seconds(30)).value_or(std::nullopt)) (void)child->kill();
    (void)child->wait();
    if (!reap_leftovers(std::chrono::seconds(30))) {
        std::fprintf(stderr, "processes of the round outlived it; %s is kept\n", root.c_str());
        return std::nullopt;
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return round;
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
    // What the programs start becomes this process's child once they end.
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::perror("prctl");
        return 1;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    // Windows come and go while they are looked at: a request about one that
    // has gone just finds nothing.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    std::vector<double> ours, bare, ours_mb, bare_mb;
    for (int round = 0; round < rounds; ++round) {
        std::optional<Round> a, b;
        if (round % 2 == 0) {
            a = time_start(display, argv[1], {});
            b = time_start(display, argv[2], {argv[3]});
        } else {
            b = time_start(display, argv[2], {argv[3]});
            a = time_start(display, argv[1], {});
        }
        if (!a || !b) {
            std::fprintf(stderr, "round %d did not complete\n", round + 1);
            return 1;
        }
        ours.push_back(a->ms);
        bare.push_back(b->ms);
        ours_mb.push_back(a->rss);
        bare_mb.push_back(b->rss);
    }
    XCloseDisplay(display);
    const double a = *std::min_element(ours.begin(), ours.end());
    const double b = *std::min_element(bare.begin(), bare.end());
    std::printf("corvane-desktop start to splash: %.0f ms\n", a);
    std::printf("bare WebKitGTK start to splash:  %.0f ms\n", b);
    std::printf("ratio corvane/bare: %.2f\n", a / b);
    const double m = median(ours_mb);
    const double n = median(bare_mb);
    std::printf("corvane-desktop RSS (program and launcher), splash up and idle: %.1f MB (median)\n", m);
    std::printf("bare WebKitGTK RSS, splash up and idle:                          %.1f MB (median)\n", n);
    std::printf("RSS ratio corvane/bare: %.3f\n", m / n);
    return 0;
}
