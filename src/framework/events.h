#pragma once
// What the framework tells the application: run events of the event loop and
// its windows, page loads, and named events with a JSON payload.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/json.h"
#include "common/result.h"
#include "url/url.h"

namespace corvane::fw {

// ---- run events ----

// The event loop is ready; the setup step has run.
struct ReadyEvent {};

// The application is asked to end. `code` is present when the program itself
// asked for the exit with that code (App::exit), absent otherwise (the last
// window went away). A prevented request leaves the loop running.
struct ExitRequestedEvent {
    ExitRequestedEvent() = default;
    explicit ExitRequestedEvent(std::optional<int> exit_code) : code(exit_code) {}

    std::optional<int> code;
    void prevent() { prevented_ = true; }
    [[nodiscard]] bool prevented() const { return prevented_; }

private:
    bool prevented_ = false;
};

// The event loop is about to end; it comes once. `forced`: the program was
// told to end again while it was ending (a second ending signal), and ends
// now, whatever was still under way.
struct ExitEvent {
    bool forced = false;
};

// A window is asked to close (by the person, by Window::close, or by an
// ending signal, whose number `ending_signal` then holds; 0 otherwise); a
// prevented request leaves the window open.
struct CloseRequested {
    CloseRequested() = default;
    explicit CloseRequested(int signal) : ending_signal(signal) {}

    int ending_signal = 0;
    void prevent() { prevented_ = true; }
    [[nodiscard]] bool prevented() const { return prevented_; }

private:
    bool prevented_ = false;
};

// The window is gone; its label is free again.
struct Destroyed {};

// The window gained (true) or lost (false) the input focus.
struct Focused {
    bool focused = false;
};

// The page of the window's web view ended with its web process (it crashed,
// or was ended); the window is loading it again, as a new page.
struct PageEnded {};

struct WindowEvent {
    std::string label;
    std::variant<CloseRequested, Destroyed, Focused, PageEnded> kind;
};

using RunEvent = std::variant<ReadyEvent, ExitRequestedEvent, ExitEvent, WindowEvent>;

// ---- page loads ----

enum class PageLoadEvent { Started, Finished };

struct PageLoadPayload {
    url::Url url;
    PageLoadEvent event = PageLoadEvent::Started;
};

// ---- named events ----

// An event as native listeners receive it: its name and its payload as JSON text.
struct Event {
    std::string name;
    std::string payload;
};

using ListenerId = std::uint64_t;
using EventHandler = std::function<void(const Event&)>;

// Event names are made of ASCII letters, digits and "-", "/", ":", "_".
Status check_event_name(std::string_view name);

// The script that hands an event to the page's global object; the page
// dispatches it to the handlers it registered for that name.
std::string page_event_script(std::string_view name, const Json& payload);
// The same, with the payload already serialised as JSON text.
std::string page_event_script_text(std::string_view name, std::string_view payload_text);

}  // namespace corvane::fw
