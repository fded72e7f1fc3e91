#pragma once
// What window `main` does with links. The viewer's pages (on this computer)
// and the splash page stay in the window; external links (mailto, and http or
// https to another host) go to the default browser or mail program and the
// window stays where it was; about: and data: addresses are never shown at
// the top; no second web-view window is ever opened; only downloads from the
// viewer or from the page itself may start.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "framework/backend.h"
#include "url/url.h"

namespace corvane::shell {

// Hands one link (the URL's serialised text) to be opened outside the app.
// Must return at once: the hooks run on the main thread.
using LinkOpener = std::function<void(std::string url_text)>;

// Opens one address outside the app and waits for that to be done; the error
// is the reason it could not be opened.
using UriLauncher = std::function<Status(const std::string& uri)>;

enum class NewWindowDecision { Allow, Deny };

// True when the host text names this computer: "localhost" and names under
// it, 127.0.0.0/8, 0.0.0.0, ::, ::1 and the IPv4-mapped forms of the loopback
// and unspecified addresses. Trailing dots and ASCII case are ignored; IPv4
// is accepted only in strict dotted-decimal form.
bool is_loopback_host(std::string_view host);

// True for mailto URLs, and for http and https URLs whose host is not this
// computer.
bool is_openable_external_link(const url::Url& u);

// True when a requested download may start: blob and data URLs, and http
// from exactly "127.0.0.1" or "localhost" (any port).
bool check_main_download(const url::Url& u);

// A person's double or triple click on a link, or a page that follows the
// same link twice in a row, would open it again each time: the same link
// handed on again within this time opens once.
inline constexpr std::chrono::milliseconds kRepeatedLinkSpan{1000};

// A LinkOpener that hands each link on to `open_link` unless the same link
// was handed on less than `span` ago, as `now` tells (one per window: a
// link opened from another window opens again).
LinkOpener once_in_a_span(LinkOpener open_link,
                          std::chrono::milliseconds span = kRepeatedLinkSpan,
                          std::function<std::chrono::steady_clock::time_point()> now =
                              std::chrono::steady_clock::now);

// The navigation hook: an external link is cancelled and handed to
// `open_link` once the navigation stands (the answer's follow-up: of a burst
// of navigations only the last is handed on); an about: or data: address is
// cancelled (the window would show nothing of it: a blank page, or the
// engine's refusal of a data: document at the top, after the page was told
// it is left); anything else navigates.
fw::NavigationAnswer redirect_external_navigation(const url::Url& u, const LinkOpener& open_link);

// The new-window hook: an external link is handed to `open_link`; the answer
// is always Deny.
NewWindowDecision handle_new_window_request(const url::Url& u, const LinkOpener& open_link);

// Open-link threads. Each link gets a detached thread of its own, so that a
// slow start of the browser never holds up the main thread; at most `limit`
// of them run at once, and a link beyond that is dropped with a diagnostic.
inline constexpr int kMaxOpenLinkThreads = 8;

struct OpenLinkThreads {
    std::atomic<int> running{0};
    int limit = kMaxOpenLinkThreads;
};

// The body of one open-link thread: `launch` the link; on failure one line
// goes to standard error (without the link, which may carry private data).
void run_open_link_thread(const std::string& url_text, const UriLauncher& launch);

// Starts a detached open-link thread for `url_text` unless `threads.limit`
// are running. False when the link was dropped. `threads` must outlive every
// thread started on it.
bool start_open_link_thread(OpenLinkThreads& threads, std::string url_text, UriLauncher launch);

// The app's LinkOpener: the default browser or mail program, on a bounded
// open-link thread.
void open_link_in_default_browser(std::string url_text);

}  // namespace corvane::shell
