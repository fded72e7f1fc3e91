/*
 * Finds, closes and clicks windows of other processes by talking to the X server directly. Both
 * lookups share one search over the root window's children, which hands each fitting title to a
 * callback; the id it finds is what the closing and clicking functions take. Each call opens its
 * own display connection and closes it before returning, and answers with nothing or false when
 * there is no display. Meanwhile it replaces Xlib's error handler, which is one for the whole
 * process, and syncs before putting the old one back.
 */
#include "x_windows.h"

#include "support/process_table.h"

#include <functional>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace corvane::test {

namespace {

// Windows come and go while they are looked at: a request about one that has
// gone just finds nothing, instead of ending the test program.
int ignore_error(Display*, XErrorEvent*) { return 0; }

// Calls `each` with the title of every mapped top-level window of process
// `pid` (or of a child of it) until it answers true; that window's
// description, if one did.
std::optional<ShownWindow> find_shown_window(
    pid_t pid, const std::function<bool(const std::string& title)>& each) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::nullopt;
    XErrorHandler previous = XSetErrorHandler(ignore_error);
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    std::optional<ShownWindow> found;
    // Only direct children of the root are seen, so a window is found here as long as no window
    // manager has put it inside a frame.
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    for (unsigned i = 0; i < count && !found; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, rest = 0;
        unsigned char* value = nullptr;
        // Success does not mean the property exists: a window without it gives no items, which the
        // next step turns into owner 0.
        if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type,
                               &format, &items, &rest, &value) != Success) {
            continue;
        }
        // Xlib hands out 32-bit properties as an array of unsigned long, even where that type has
        // 64 bits, hence the cast.
        const unsigned long owner =
            value && items == 1 ? *reinterpret_cast<unsigned long*>(value) : 0;
        // With pid 100, a window of process 101 counts if 100 is the parent of 101; a grandchild's
        // window does not.
        const bool ours = owner != 0 && (owner == static_cast<unsigned long>(pid) ||
                                         parent_of(static_cast<pid_t>(owner)) == pid);
        if (value) XFree(value);
        char* name = nullptr;
        XWindowAttributes attributes{};
        // The callback comes last, so it is asked only about viewable windows of the right process
        // that have a title.
        if (ours && XFetchName(display, children[i], &name) && name &&
            XGetWindowAttributes(display, children[i], &attributes) &&
            attributes.map_state == IsViewable && each(name)) {
            found = ShownWindow{children[i], attributes.width, attributes.height};
            XSizeHints hints{};
            long supplied = 0;
            // Without the PMinSize flag the two fields carry no meaning, so the zeros in the
            // result stay.
            if (XGetWMNormalHints(display, children[i], &hints, &supplied) &&
                (hints.flags & PMinSize)) {
                found->min_width = hints.min_width;
                found->min_height = hints.min_height;
            }
        }
        if (name) XFree(name);
    }
    if (children) XFree(children);
    // Waits until the server has handled every request, so late errors still meet the handler that
    // ignores them. The default one would end the program.
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return found;
}

}  // namespace

std::optional<ShownWindow> window_of_process(pid_t pid, const std::string& title) {
    return find_shown_window(pid, [&](const std::string& name) { return name == title; });
}

std::vector<std::string> window_titles_of_process(pid_t pid) {
    std::vector<std::string> titles;
    (void)find_shown_window(pid, [&](const std::string& name) {
        titles.push_back(name);
        // Never accepting a window makes the search go through them all.
        return false;
    });
    return titles;
}

bool ask_to_close(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // The window may be gone by now: that is an answer, not the test's end.
    XErrorHandler previous = XSetErrorHandler(ignore_error);
    // With no event mask the event goes to the client that created the window. True means it was
    // sent, not that the window closed.
    const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return sent;
}

bool click_in(unsigned long window, int x, int y) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XErrorHandler previous = XSetErrorHandler(ignore_error);
    int root_x = 0, root_y = 0;
    ::Window child = 0;
    XRaiseWindow(display, window);
    // The faked pointer moves in screen coordinates: point 10,5 of a window at 50,40 becomes
    // 60,45. For a window that has gone this fails, and nothing is clicked.
    const bool found = XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y,
                                             &root_x, &root_y, &child) != 0;
    if (found) {
        // The last argument of these calls is a delay in milliseconds, and CurrentTime is 0, so
        // they happen at once. Screen -1 means the one the pointer is on.
        XTestFakeMotionEvent(display, -1, root_x, root_y, CurrentTime);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
    }
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return found;
}

}  // namespace corvane::test
