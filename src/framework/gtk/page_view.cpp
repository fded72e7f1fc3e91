#include "framework/gtk/page_view.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string_view>
#include <thread>

#include "framework/assets.h"
#include "framework/gtk/object_data.h"
#include "framework/gtk/page_channel.h"
#include "framework/gtk/page_dialogs.h"
#include "framework/gtk/page_process/messages.h"
#include "url/origin.h"
#include "url/url.h"

namespace corvane::fw::gtk {

namespace {

constexpr std::string_view kLoopGone = "the event loop is no longer running";

std::optional<url::Url> current_address(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    if (!uri || !*uri) return std::nullopt;
    return url::parse(uri);
}

// ---- navigation ----
//
// The navigation hook decides top-level navigations only. At the engine's
// navigation decision nothing tells the main frame from a frame, but the top
// frame announces its own navigations: a script in a world of its own (the
// page's scripts neither see nor forge it) hears the Navigation API's
// `navigate` for each new document and tells the window its address through
// a prompt dialog, which the engine hands over before it goes on (a message
// may be handled after the navigation's decision: the engine asks about the
// API's own navigate() at once, and goes on with it unless it is answered
// before the handler returns). An announced address, and one that a
// person's action asked for and that no frame loads from a server (a scheme
// the engine does not load, such as mailto:, and about:), is decided at the
// decision: a refusal ignores it, so the shown page is left as it was and
// nothing is requested. What follows from a decided announcement (the hook's
// follow-up: an address handed elsewhere) waits until the task that began it
// has ended, and is dropped when a later navigation of the page overtook it
// meanwhile, as a browser follows only the last of them. An announced
// download leaves the page where it is: the download hook decides it, not the
// navigation hook. Every other navigation goes on there, and the main
// frame's own load is judged as soon as it shows itself: its main
// resource's request starting, a redirect, a failure before anything else
// was seen, and the response as the last net. Such a refused load is
// stopped at once, so the window never commits or reports it; frames load
// by the page's own rules.

// "+<n> <address>" when the top frame is about to leave for a new document
// (n numbers the page's announcements; "^" instead of "+" for a download,
// which does not leave the page), "-<n>" when that navigation came to
// nothing after all: each as a prompt that begins with the window's key (a
// message, should the prompt go unanswered); and the message "=<n>" once
// the task that began it has ended, by when the engine has asked about it if
// it ever will (a message keeps its place behind that question). History
// traversals are not new addresses; moves within the page are not
// navigations to decide.
constexpr char kNavigationWatch[] = R"js((() => {
  const navigation = window.navigation;
  if (!navigation) return;
  const post = FUNCTION;
  if (typeof post !== 'function') return;
  const ask = window.prompt.bind(window);
  const later = window.setTimeout.bind(window);
  const tell = (text) => {
    let heard = null;
    try { heard = ask(KEY + text); } catch (error) {}
    if (heard !== 'heard') post(text);
  };
  let count = 0;
  let last = null;
  navigation.addEventListener('navigate', (event) => {
    last = null;
    if (!event.isTrusted || event.destination.sameDocument) return;
    if (event.navigationType === 'traverse') return;
    const id = String(++count);
    last = id;
    tell((event.downloadRequest === null ? '+' : '^') + id + ' ' + event.destination.url);
    later(() => post('=' + id), 0);
  });
  // Dropped (the page cancelled it), or kept within the page (the page
  // intercepted it): no new document comes of it.
  const withdraw = (event) => {
    if (event.isTrusted && last !== null) tell('-' + last);
    last = null;
  };
  navigation.addEventListener('navigateerror', withdraw);
  navigation.addEventListener('navigatesuccess', withdraw);
})();)js";

// At most this many rounds of the messages already waiting are handled
// while a navigation decision looks for its announcement.
constexpr int kMostWaitingRounds = 16;

// The schemes the engine loads itself; any other address opens nothing in
// a frame either, so it is decided up front whoever asks.
bool engine_loads(const std::string& address) {
    const char* scheme = g_uri_peek_scheme(address.c_str());  // lower case
    if (scheme == nullptr) return false;
    static constexpr std::string_view kLoaded[] = {"http", "https", "file", "data",
                                                   "blob", "about", "javascript", kAssetScheme};
    return std::ranges::find(kLoaded, std::string_view(scheme)) != std::end(kLoaded);
}

// An address whose load asks no server: nothing of its load shows itself
// before it replaces the page.
bool requests_nothing(const std::string& address) {
    const char* scheme = g_uri_peek_scheme(address.c_str());
    return scheme != nullptr && std::string_view(scheme) == "about";
}

bool is_announced(const NativeWindow& window, const std::string& address) {
    return std::ranges::find(window.announced, address, &Announcement::address) !=
           window.announced.end();
}

// Takes the announcement of `address`, if the top frame made one.
std::optional<Announcement> take_announcement(NativeWindow& window, const std::string& address) {
    const auto found = std::ranges::find(window.announced, address, &Announcement::address);
    if (found == window.announced.end()) return std::nullopt;
    Announcement taken = std::move(*found);
    window.announced.erase(found);
    return taken;
}

// The page's number for an announcement (0 for one that is not a number).
std::uint64_t announcement_number(std::string_view id) {
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), number);
    return error == std::errc() && end == id.data() + id.size() ? number : 0;
}

// The task that began announcement `id` has ended: what follows its
// decision runs now, unless a later announcement overtook it.
void settle_follow_ups(NativeWindow& window, const std::string& id) {
    const std::uint64_t number = announcement_number(id);
    const auto found = std::ranges::find(window.following, number, &FollowUp::number);
    if (found == window.following.end()) return;
    auto then = std::move(found->then);
    window.following.erase(found);
    if (number >= window.last_announced && then) then();
}

// One announcement's news: "+<n> <address>", "^<n> <address>", "-<n>" or
// "=<n>". What follows a settled one runs last: it may do anything.
void hear_announcement(NativeWindow& window, const std::string& message) {
    if (message.size() < 2) return;
    if (message[0] == '+' || message[0] == '^') {
        const auto space = message.find(' ');
        if (space == std::string::npos || space + 1 == message.size()) return;
        std::string id = message.substr(1, space - 1);
        const bool download = message[0] == '^';
        // A download leaves the page and its navigations as they are.
        if (!download) {
            window.last_announced = std::max(window.last_announced, announcement_number(id));
        }
        window.announced.push_back({std::move(id), message.substr(space + 1), download});
    } else if (message[0] == '-' || message[0] == '=') {
        // Withdrawn, or never asked about: it must not decide a later frame's
        // load of the same address.
        const std::string id = message.substr(1);
        std::erase_if(window.announced, [&id](const Announcement& a) { return a.id == id; });
        if (message[0] == '=') settle_follow_ups(window, id);
    }
}

// A new document, or none: what the old one announced and never settled
// goes with it, and its numbers begin again.
void forget_announcements(NativeWindow& window) {
    window.announced.clear();
    window.following.clear();
    window.last_announced = 0;
}

// The page's title for its own dialogs: its origin, never its whole address
// (a query may hold a secret); an address without one is named without its
// query and fragment.
std::string dialog_title(const NativeWindow& window) {
    if (!window.shown) {
        const char* title = gtk_window_get_title(window.window);
        return title ? title : "";
    }
    const url::Origin origin = url::origin(*window.shown);
    if (!origin.opaque) return url::serialize(origin);
    url::Url bare = *window.shown;
    bare.query.reset();
    bare.fragment.reset();
    return url::href(bare);
}

// The page that started a navigation or asked for a window: the request's
// Referer, which under the default referrer policy carries at least that
// page's origin. None when the request names no page (a page's
// `noreferrer`, a `no-referrer` policy, a page of the program's own scheme,
// an `about:` address).
std::optional<url::Url> asking_page(WebKitNavigationAction* action) {
    SoupMessageHeaders* headers =
        webkit_uri_request_get_http_headers(webkit_navigation_action_get_request(action));
    const char* referer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
    return referer ? url::parse(referer) : std::nullopt;
}

bool of_shown_origin(const NativeWindow& window, const std::optional<url::Url>& page) {
    return page && window.shown && url::same_origin(*page, *window.shown);
}

// ---- navigations that no one of the window asked for ----
//
// A frame of another origin than the shown page's may move the top only
// with a person's action. At the decision the engine does not say which
// frame a navigation is for, nor who started it; the top frame announces
// its own (and a frame of its origin's) and the program knows its own. What
// is left without a person's action and started by a page of another
// origin (its Referer; none counts as another's, but from a page of an
// opaque origin, which sends none) goes on under the page extension's
// guard. A frame's own load, the usual case, goes on untouched. Should the
// top frame begin to leave for it, the extension asks the engine to keep
// the page: where a person has used the page, the engine asks the window
// its question before leaving, which the window answers itself (stay), and
// the page keeps everything; elsewhere the engine goes on, the extension
// sends the request nowhere, and the main frame's load is refused here as
// it starts: the page stays, and nothing is asked of the address's server.

// What a web view's guards stand for; kept with the web view, which
// outlives the replies.
struct Guards {
    // Answered and not yet carried out, or being left for until the main
    // frame's load of it is refused.
    std::vector<std::string> pending;
    bool kept = false;  // the window answered the engine's question: the page stays
};

Guards& guards_of(WebKitWebView* view) { return object_data<Guards>(view, "corvane-guards"); }

bool started_elsewhere(const NativeWindow& window, WebKitNavigationAction* action) {
    switch (webkit_navigation_action_get_navigation_type(action)) {
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
        case WEBKIT_NAVIGATION_TYPE_RELOAD:
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
            return false;  // the person's, or the page's own history
        default:
            break;
    }
    if (!window.shown) return false;
    const auto asker = asking_page(action);
    if (!asker) return !url::origin(*window.shown).opaque;
    return !of_shown_origin(window, asker);
}

// Takes the program's own load of `address`, if it began one.
bool take_own_load(NativeWindow& window, const std::string& address) {
    const auto found = std::ranges::find(window.own_loads, address);
    if (found == window.own_loads.end()) return false;
    window.own_loads.erase(found);
    return true;
}

// False when `address` was not guarded.
bool forget_guarded(Guards& guards, const std::string& address) {
    const auto found = std::ranges::find(guards.pending, address);
    if (found == guards.pending.end()) return false;
    guards.pending.erase(found);
    return true;
}

void tell_extension(WebKitWebView* view, const char* name, const std::string& text,
                    GAsyncReadyCallback replied = nullptr, void* data = nullptr) {
    webkit_web_view_send_message_to_page(
        view, webkit_user_message_new(name, g_variant_new_string(text.c_str())), nullptr, replied,
        data);
}

// A guarded navigation: the address, and the window's label to name it by.
struct Guarded {
    std::string label;
    std::string address;
};

void say_kept(const Guarded& guarded) {
    std::fprintf(stderr,
                 "[corvane-desktop] window %s: a page of another origin tried to move the "
                 "window to %s without a person's action; the window stays\n",
                 guarded.label.c_str(), guarded.address.c_str());
}

// The answer to a guarded navigation was carried out: a frame's, or one
// the page was kept from, is done with; the top's that goes on waits for
// its load to be refused.
void guard_ended(GObject* source, GAsyncResult* result, void* data) {
    std::unique_ptr<Guarded> guarded(static_cast<Guarded*>(data));
    WebKitWebView* view = WEBKIT_WEB_VIEW(source);
    WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(view, result, nullptr);
    GVariant* left = reply ? webkit_user_message_get_parameters(reply) : nullptr;
    const bool top_left = left && g_variant_is_of_type(left, G_VARIANT_TYPE_BOOLEAN) &&
                          g_variant_get_boolean(left);
    if (reply) g_object_unref(reply);
    Guards& guards = guards_of(view);
    if (top_left && guards.kept) say_kept(*guarded);
    if (!top_left || guards.kept) (void)forget_guarded(guards, guarded->address);
    guards.kept = false;
}

// Lets a navigation go on under the guard of the page extension.
gboolean use_guarded(NativeWindow& window, WebKitPolicyDecision* decision,
                     const std::string& address) {
    WebKitWebView* view = window.webview;
    guards_of(view).pending.push_back(address);
    tell_extension(view, page_process::kGuardMessage, address);
    webkit_policy_decision_use(decision);
    tell_extension(view, page_process::kGuardMessage, "", guard_ended,
                   new Guarded{window.label, address});
    return TRUE;
}

// The engine's question before the page is left, asked because the top
// frame began to leave for a guarded navigation: the page stays.
bool keep_guarded_page(NativeWindow& window, WebKitScriptDialog* dialog) {
    const char* message = webkit_script_dialog_get_message(dialog);
    Guards& guards = guards_of(window.webview);
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM ||
        !message || std::string_view(message) != page_process::kStayMark ||
        guards.pending.empty()) {
        return false;
    }
    webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
    guards.kept = true;
    tell_extension(window.webview, page_process::kStayedMessage, "");
    return true;
}

// The main frame's load of a guarded navigation, or of where the page
// extension sent its request: refused without asking the hook.
bool refuse_unasked(NativeWindow& window, const std::string& address) {
    if (address == page_process::kNowhere) return true;
    if (!forget_guarded(guards_of(window.webview), address)) return false;
    say_kept({window.label, address});
    return true;
}

// The top frame's prompt that carries an announcement; every other dialog
// is the page's own, shown by the window under the page's origin (the
// engine's own would show the page's whole address).
gboolean on_dialog(WebKitWebView*, WebKitScriptDialog* dialog, NativeWindow* window) {
    const char* message = webkit_script_dialog_get_message(dialog);
    const std::string_view text = message ? message : "";
    if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_PROMPT &&
        !window->navigation_key.empty() && text.starts_with(window->navigation_key)) {
        webkit_script_dialog_prompt_set_text(dialog, "heard");
        hear_announcement(*window, std::string(text.substr(window->navigation_key.size())));
        return TRUE;
    }
    if (keep_guarded_page(*window, dialog)) return TRUE;
    show_page_dialog(window->window, dialog, dialog_title(*window));
    return TRUE;
}

// Handles the messages that have reached the program, until one announces
// `address`; waits for none. Whatever else was waiting runs too, and may
// destroy the window: `label` finds it again (null once it is gone).
NativeWindow* handle_waiting_messages(WindowHost* host, const std::string& label,
                                      const std::string& address) {
    for (int round = 0; round < kMostWaitingRounds; ++round) {
        NativeWindow* window = host->find_window(label);
        if (!window) return nullptr;
        if (is_announced(*window, address) || !g_main_context_pending(nullptr)) return window;
        g_main_context_iteration(nullptr, FALSE);
    }
    return host->find_window(label);
}

void report_start(NativeWindow& window, url::Url target) {
    window.start_reported = true;
    const std::string webview = window.webview_label;
    if (auto sink = window.host->events()) {
        sink->page_load(webview, PageLoadPayload{std::move(target), PageLoadEvent::Started});
    }
}

// An address this load was let through to (a refusal stops the load), or
// one allowed at its decision.
bool already_allowed(const NativeWindow& window, const std::string& address) {
    return std::ranges::find(window.asked, address) != window.asked.end() ||
           std::ranges::find(window.allowed_ahead, address) != window.allowed_ahead.end();
}

// Asks the hook about one address of the main frame's load, once; true when
// the load may go on. The hook may destroy the window: `label` finds it again.
bool let_main_frame_go(WindowHost* host, const std::string& label, const char* uri) {
    NativeWindow* window = host->find_window(label);
    if (!window || window->refused) return false;
    const std::string text = uri ? uri : "";
    const auto target = url::parse(text);
    if (!already_allowed(*window, text)) {
        if (refuse_unasked(*window, text)) {
            window->refused = true;
            return false;
        }
        window->asked.push_back(text);
        const auto sink = host->events();
        const std::string webview = window->webview_label;
        NavigationAnswer answer =
            target && sink ? sink->navigation_requested(webview, *target) : NavigationAnswer(false);
        // Nothing overtakes a load that is under way: what follows runs now.
        if (answer.then) answer.then();
        window = host->find_window(label);
        if (!window) return false;
        if (!answer.proceed) {
            window->refused = true;
            return false;
        }
    }
    if (target && !window->start_reported && window->provisional) report_start(*window, *target);
    return true;
}

// Decides a navigation at the engine's decision: the hook is asked now, and
// the top frame's load that follows an allowed one of its own
// (`announcement`) is not asked about it again. What follows from an
// announced one waits until it settles; from any other it runs now.
gboolean decide_ahead(NativeWindow& window, WebKitPolicyDecision* decision,
                      const std::string& address, const Announcement* announcement) {
    WindowHost* host = window.host;
    const std::string label = window.label;
    const std::string webview = window.webview_label;
    const auto target = url::parse(address);
    const auto sink = host->events();
    NavigationAnswer answer =
        target && sink ? sink->navigation_requested(webview, *target) : NavigationAnswer(false);
    NativeWindow* still = host->find_window(label);
    if (answer.proceed) {
        if (still && announcement) still->allowed_ahead.push_back(address);
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    if (!answer.then) return TRUE;
    if (!announcement) {
        answer.then();
    } else if (still) {
        still->following.push_back(
            {announcement_number(announcement->id), std::move(answer.then)});
    }
    return TRUE;
}

// A page's request for a new window counts when it comes from the shown
// page's own origin, or from a person's action (a click): a frame of
// another site may not open anything on its own. A request that names no
// page counts as another origin's.
bool may_ask_for_window(const NativeWindow& window, WebKitNavigationAction* action,
                        const char* uri) {
    if (webkit_navigation_action_is_user_gesture(action)) return true;
    const auto asker = asking_page(action);
    if (of_shown_origin(window, asker)) return true;
    const std::string who = asker ? "a page of " + url::serialize(url::origin(*asker))
                                  : std::string("a page that did not say which it is");
    std::fprintf(stderr,
                 "[corvane-desktop] window %s: %s asked for a new window (%s) without a "
                 "person's action; nothing opens\n",
                 window.label.c_str(), who.c_str(), uri ? uri : "");
    return false;
}

void ask_for_window(NativeWindow& window, WebKitNavigationAction* action) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const auto target = uri ? url::parse(uri) : std::nullopt;
    if (!target || !may_ask_for_window(window, action, uri)) return;
    const std::string webview = window.webview_label;
    if (auto sink = window.host->events()) {
        (void)sink->new_window_requested(webview, *target, NewWindowFeatures{});
    }
}

// An announced navigation, or one a person asked for to an address no frame
// can show, is decided here; other navigations go on (the main frame's is judged when
// its request starts). A page's request for a new window (a link with a
// new-window target, which is always top-level) asks the new-window hook
// and never goes on here: the core opens a window itself when it allows
// one. The main resource's response is the last net for a load whose
// request was not seen.
gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                   NativeWindow* window) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
        const char* uri =
            webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        if (let_main_frame_go(window->host, window->label, uri)) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (!window->host->events()) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        ask_for_window(*window, action);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string address = uri ? uri : "";
    const bool redirect = webkit_navigation_action_is_redirect(action);
    const bool by_person = webkit_navigation_action_is_user_gesture(action);
    const bool own = !redirect && take_own_load(*window, address);
    // A redirect is never announced.
    if (!redirect) {
        window = handle_waiting_messages(window->host, std::string(window->label), address);
        if (!window) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    if (const auto announcement = take_announcement(*window, address)) {
        if (!announcement->download) return decide_ahead(*window, decision, address, &*announcement);
        // It leaves the page where it is; the download hook decides it.
        window->allowed_ahead.push_back(address);
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // An address no frame loads from a server, asked for by a person's
    // action, whichever frame asks: nothing of its load would show itself
    // before it replaced the page (a frame of another site's `_top` link to
    // about:blank). Without that action it goes on: a frame's fails there
    // unseen or stays in the frame (a frame of another site opens nothing on
    // its own), the top frame's is put to the hook as its load fails.
    if (!redirect && by_person && (!engine_loads(address) || requests_nothing(address))) {
        return decide_ahead(*window, decision, address, nullptr);
    }
    if (!redirect && !by_person && !own && engine_loads(address) &&
        started_elsewhere(*window, action)) {
        return use_guarded(*window, decision, address);
    }
    webkit_policy_decision_use(decision);
    return TRUE;
}

// Asks about an address of the main frame's load; a refused load is stopped.
void let_go_or_stop(NativeWindow& window, const char* uri) {
    WindowHost* host = window.host;
    const std::string label = window.label;
    if (let_main_frame_go(host, label, uri)) return;
    if (NativeWindow* still = host->find_window(label)) {
        webkit_web_view_stop_loading(still->webview);
    }
}

// The main frame's new main resource: the first sight of a top-level
// navigation's address. Frames' resources and subresources are not looked at.
void on_resource(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest* request,
                 NativeWindow* window) {
    if (resource != webkit_web_view_get_main_resource(view)) return;
    let_go_or_stop(*window, webkit_uri_request_get_uri(request));
}

// window.open: the new-window hook is asked; the page gets no window object.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, NativeWindow* window) {
    if (window->host->events()) ask_for_window(*window, action);
    return nullptr;
}

// ---- page loads ----

// Scripts given to a page that has ended did not run there: they are told so.
void drop_held_scripts(NativeWindow& window) {
    for (auto& [script, done] : std::exchange(window.page_ends.held, {})) {
        if (done) done(fail("the page ended"));
    }
}

// The page is up again: the scripts it was given meanwhile run now.
void run_held_scripts(NativeWindow& window) {
    window.page_ends.down = false;
    for (auto& [script, done] : std::exchange(window.page_ends.held, {})) {
        run_page_script(window, script, std::move(done));
    }
}

// A load that ends without showing a new page (refused, failed or stopped
// before it committed) reports a finished load of the old address: it is
// not reported.
void on_load(WebKitWebView* view, WebKitLoadEvent event, NativeWindow* window) {
    std::optional<PageLoadPayload> payload;
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            // The view may still show the old address: the start is reported
            // with the main resource's address once the hook let it through.
            window->committed = false;
            window->provisional = true;
            // What was allowed at its decision is not asked about again.
            window->asked = std::move(window->allowed_ahead);
            window->allowed_ahead.clear();
            window->refused = false;
            window->start_reported = false;
            break;
        case WEBKIT_LOAD_REDIRECTED:
            let_go_or_stop(*window, webkit_web_view_get_uri(view));
            return;
        case WEBKIT_LOAD_COMMITTED:
            forget_announcements(*window);
            if (window->page_ends.down) run_held_scripts(*window);
            window->committed = true;
            window->provisional = false;
            window->shown = current_address(view);
            // A page restored from history shows no request: its start is
            // reported as it commits.
            if (!window->start_reported && window->shown) {
                window->start_reported = true;
                payload = PageLoadPayload{*window->shown, PageLoadEvent::Started};
            }
            break;
        case WEBKIT_LOAD_FINISHED: {
            window->provisional = false;
            if (!window->committed) break;
            window->committed = false;
            if (auto address = current_address(view)) {
                payload = PageLoadPayload{std::move(*address), PageLoadEvent::Finished};
            }
            break;
        }
    }
    if (!payload) return;
    const std::string webview = window->webview_label;
    if (auto sink = window->host->events()) sink->page_load(webview, *payload);
}

// A main-frame load that fails before it commits leaves the old page in
// place, without the engine's error page. An address the hook was not asked
// about (one that failed before its request showed) is put to it now, so
// that an external one still opens where it belongs.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent event, char* uri, GError*,
                        NativeWindow* window) {
    if (event != WEBKIT_LOAD_STARTED) return FALSE;
    // The page that ended did not come back: what waited for it will not run.
    drop_held_scripts(*window);
    WindowHost* host = window->host;
    const std::string label = window->label;
    (void)let_main_frame_go(host, label, uri);
    if (NativeWindow* still = host->find_window(label)) still->provisional = false;
    return TRUE;
}

// A move within the page (history or fragment) changes the shown address;
// the target of a load under way does not.
void on_uri_changed(WebKitWebView* view, GParamSpec*, NativeWindow* window) {
    if (!window->provisional) window->shown = current_address(view);
}

// ---- the page's process ----

// A page that stays up this long after a reload counts as well again.
constexpr std::chrono::seconds kSteadyPage{60};
// The waits before reloading a page that keeps ending: the first end reloads
// at once, each further one in a row waits twice as long, up to the longest.
constexpr std::chrono::seconds kFirstReloadWait{1};
constexpr std::chrono::seconds kLongestReloadWait{60};

std::chrono::seconds reload_wait(int in_a_row) {
    if (in_a_row <= 1) return std::chrono::seconds(0);
    auto wait = kFirstReloadWait;
    for (int n = 2; n < in_a_row && wait < kLongestReloadWait; ++n) wait *= 2;
    return std::min(wait, kLongestReloadWait);
}

void reload_page(NativeWindow& window) {
    window.page_ends.reloaded = std::chrono::steady_clock::now();
    webkit_web_view_reload(window.webview);
}

// The page's web process ended: the window says so, tells the application
// (whatever waited on the old page has its answer: none), and loads its page
// again, the one it showed last. A page that keeps ending soon after it is
// loaded again waits longer each time before the next load.
void on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                      NativeWindow* window) {
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED             ? "it crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it ran out of memory"
                                                                           : "it was ended";
    auto& ends = window->page_ends;
    if (ends.reload_source != 0) g_source_remove(ends.reload_source);
    ends.reload_source = 0;
    ends.down = true;
    drop_held_scripts(*window);
    const bool steady = std::chrono::steady_clock::now() - ends.reloaded >= kSteadyPage;
    ends.in_a_row = steady ? 1 : ends.in_a_row + 1;
    const auto wait = reload_wait(ends.in_a_row);
    if (wait.count() == 0) {
        std::fprintf(stderr,
                     "[corvane-desktop] the page of window %s ended (%s); loading it again\n",
                     window->label.c_str(), why);
    } else {
        std::fprintf(stderr,
                     "[corvane-desktop] the page of window %s ended (%s), %d times in a row; "
                     "loading it again in %lld s\n",
                     window->label.c_str(), why, ends.in_a_row,
                     static_cast<long long>(wait.count()));
    }
    WindowHost* host = window->host;
    const std::string label = window->label;
    const std::string webview = window->webview_label;
    window->provisional = false;
    window->committed = false;
    forget_announcements(*window);
    guards_of(window->webview) = {};
    if (auto sink = host->events()) sink->page_ended(webview);
    NativeWindow* still = host->find_window(label);
    if (!still) return;
    if (wait.count() == 0) return reload_page(*still);
    still->page_ends.reload_source = g_timeout_add_seconds(
        static_cast<unsigned>(wait.count()),
        [](void* data) -> gboolean {
            auto* waiting = static_cast<NativeWindow*>(data);
            waiting->page_ends.reload_source = 0;
            reload_page(*waiting);
            return G_SOURCE_REMOVE;
        },
        still);
}

// ---- calls from the page object ----

// The one answer to a page's call. An answer that cannot be given on the
// main thread (the loop has ended) is dropped with the call.
class PageReply {
public:
    explicit PageReply(WebKitUserMessage* call)
        : call_(WEBKIT_USER_MESSAGE(g_object_ref(call))), main_thread_(std::this_thread::get_id()) {}
    PageReply(const PageReply&) = delete;
    PageReply& operator=(const PageReply&) = delete;
    ~PageReply() { release(); }

    void answer(bool ok, const Json& value) {
        if (!call_ || std::this_thread::get_id() != main_thread_) return;
        const std::string text = answer_text(ok, value);
        webkit_user_message_send_reply(
            call_, webkit_user_message_new(page_process::kCallMessage,
                                           g_variant_new_string(text.c_str())));
        release();
    }

private:
    void release() {
        if (call_ && std::this_thread::get_id() == main_thread_) g_object_unref(call_);
        call_ = nullptr;
    }

    WebKitUserMessage* call_;
    std::thread::id main_thread_;
};

// The string a page's message carries (null when it carries none).
const char* message_text(WebKitUserMessage* message) {
    GVariant* text = webkit_user_message_get_parameters(message);
    if (!text || !g_variant_is_of_type(text, G_VARIANT_TYPE_STRING)) return nullptr;
    return g_variant_get_string(text, nullptr);
}

void hear_call(NativeWindow& window, WebKitUserMessage* message) {
    auto answer = std::make_unique<PageReply>(message);
    const char* text = message_text(message);
    if (!text) {
        answer->answer(false, "the call is not a JSON text");
        return;
    }
    auto call = read_page_message(text, window.key);
    if (!call) {
        answer->answer(false, call.error());
        return;
    }
    const auto sink = window.host->events();
    if (!sink) {
        answer->answer(false, std::string(kLoopGone));
        return;
    }
    // The caller's address is the one of the page its web view shows as the
    // call arrives (not the target of a load that has not replaced it yet).
    IpcRequest request{window.webview_label, std::move(call->command),
                       Payload(std::in_place_type<Json>, std::move(call->args)), window.shown};
    sink->invoke(std::move(request), [answer = std::move(answer)](bool ok, Json result) {
        answer->answer(ok, result);
    });
}

// What the page extension passes on from the top frame: the page object's
// calls and the navigation watch's news. Nothing else is taken.
gboolean on_page_message(WebKitWebView*, WebKitUserMessage* message, NativeWindow* window) {
    const std::string_view name = webkit_user_message_get_name(message);
    if (name == page_process::kCallMessage) {
        hear_call(*window, message);
        return TRUE;
    }
    if (name == page_process::kNavigationMessage) {
        if (const char* text = message_text(message)) hear_announcement(*window, text);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

void connect_page(NativeWindow& window) {
    WebKitWebView* view = window.webview;
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_policy), &window);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_dialog), &window);
    g_signal_connect(view, "create", G_CALLBACK(on_create), &window);
    g_signal_connect(view, "resource-load-started", G_CALLBACK(on_resource), &window);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_ended), &window);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), &window);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &window);
    g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri_changed), &window);
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_page_message), &window);
}

bool enable_navigation_api(WebKitSettings* settings) {
    bool available = false;
#if WEBKIT_CHECK_VERSION(2, 42, 0)
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (std::string_view(webkit_feature_get_identifier(feature)) == "NavigationAPI") {
            webkit_settings_set_feature_enabled(settings, feature, TRUE);
            available = true;
        }
    }
    webkit_feature_list_unref(features);
#else
    (void)settings;
#endif
    return available;
}

void watch_top_level_navigations(WebKitUserContentManager* content, WebKitSettings* settings,
                                 const std::string& key) {
#if WEBKIT_CHECK_VERSION(2, 42, 0)
    // Without the API the page announces nothing: every navigation is judged
    // as its load shows itself.
    if (!enable_navigation_api(settings)) return;
    std::string source = kNavigationWatch;
    source.replace(source.find("FUNCTION"), 8, page_process::kNavigationFunction);
    source.replace(source.find("KEY"), 3, "'" + key + "'");
    WebKitUserScript* script = webkit_user_script_new_for_world(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, page_process::kNavigationWorld, nullptr,
        nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
#else
    (void)content;
    (void)settings;
    (void)key;
#endif
}

void load_page(NativeWindow& window, const url::Url& target) {
    window.provisional = true;  // set before the engine moves its own address
    const std::string address = url::href(target);
    // A load that never reached a decision leaves its address behind: only
    // the last few are kept.
    constexpr std::size_t kMostOwnLoads = 8;
    if (window.own_loads.size() == kMostOwnLoads) window.own_loads.erase(window.own_loads.begin());
    window.own_loads.push_back(address);
    webkit_web_view_load_uri(window.webview, address.c_str());
}

void bring_back_page(NativeWindow& window) {
    if (window.page_ends.reload_source == 0) return;
    g_source_remove(window.page_ends.reload_source);
    window.page_ends.reload_source = 0;
    reload_page(window);
}

void run_page_script(NativeWindow& window, const std::string& script, ScriptDone done) {
    if (window.page_ends.down) {
        window.page_ends.held.emplace_back(script, std::move(done));
        return;
    }
    GAsyncReadyCallback finished = nullptr;
    void* data = nullptr;
    if (done) {
        data = new ScriptDone(std::move(done));
        finished = [](GObject* source, GAsyncResult* result, void* user) {
            std::unique_ptr<ScriptDone> told(static_cast<ScriptDone*>(user));
            GError* error = nullptr;
            WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            GVariant* ran = reply ? webkit_user_message_get_parameters(reply) : nullptr;
            if (ran && g_variant_is_of_type(ran, G_VARIANT_TYPE("(bs)"))) {
                gboolean ok = FALSE;
                const char* reason = nullptr;
                g_variant_get(ran, "(b&s)", &ok, &reason);
                if (ok) {
                    (*told)({});
                } else {
                    (*told)(fail(std::string(reason)));
                }
            } else {
                (*told)(fail(error && error->message ? error->message : "the script did not run"));
            }
            g_clear_error(&error);
            if (reply) g_object_unref(reply);
        };
    }
    webkit_web_view_send_message_to_page(
        window.webview,
        webkit_user_message_new(page_process::kRunMessage, g_variant_new_string(script.c_str())),
        nullptr, finished, data);
}

void print_page(NativeWindow& window) {
    WebKitPrintOperation* operation = webkit_print_operation_new(window.webview);
    (void)webkit_print_operation_run_dialog(operation, window.window);
    g_object_unref(operation);
}

}  // namespace corvane::fw::gtk
