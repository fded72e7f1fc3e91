#include "framework/gtk/page_view.h"

#include <memory>
#include <thread>

#include "framework/gtk/page_channel.h"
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

// A top-level navigation asks the navigation hook; a page's request for a
// new window (a link with a new-window target) asks the new-window hook and
// never goes on here: the core opens a window itself when it allows one.
gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                   NativeWindow* window) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const auto target = uri ? url::parse(uri) : std::nullopt;
    WindowHost* host = window->host;
    const std::string label = window->label;
    const std::string webview = window->webview_label;
    const auto sink = host->events();
    if (!target || !sink) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        (void)sink->new_window_requested(webview, *target, NewWindowFeatures{});
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (!sink->navigation_requested(webview, *target)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (NativeWindow* still = host->find_window(label)) still->navigation = *target;
    webkit_policy_decision_use(decision);
    return TRUE;
}

// window.open: the new-window hook is asked; the page gets no window object.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, NativeWindow* window) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const auto target = uri ? url::parse(uri) : std::nullopt;
    const std::string webview = window->webview_label;
    if (auto sink = window->host->events(); sink && target) {
        (void)sink->new_window_requested(webview, *target, NewWindowFeatures{});
    }
    return nullptr;
}

// ---- page loads ----

// A load that ends without showing a new page (ignored, failed or stopped
// before it committed) reports a finished load of the old address: it is
// not reported.
void on_load(WebKitWebView* view, WebKitLoadEvent event, NativeWindow* window) {
    std::optional<PageLoadPayload> payload;
    switch (event) {
        case WEBKIT_LOAD_STARTED: {
            window->committed = false;
            window->provisional = true;
            // The view shows the old address until the new page commits.
            auto target = window->navigation ? window->navigation : current_address(view);
            window->navigation.reset();
            if (target) payload = PageLoadPayload{std::move(*target), PageLoadEvent::Started};
            break;
        }
        case WEBKIT_LOAD_REDIRECTED:
            break;
        case WEBKIT_LOAD_COMMITTED:
            window->committed = true;
            window->provisional = false;
            window->shown = current_address(view);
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

// A navigation that fails before it commits leaves the old page in place,
// without the engine's error page.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent event, char*, GError*,
                        NativeWindow* window) {
    if (event == WEBKIT_LOAD_STARTED) window->provisional = false;
    return event == WEBKIT_LOAD_STARTED ? TRUE : FALSE;
}

// A move within the page (history or fragment) changes the shown address;
// the target of a load under way does not.
void on_uri_changed(WebKitWebView* view, GParamSpec*, NativeWindow* window) {
    if (!window->provisional) window->shown = current_address(view);
}

// ---- calls from the page object ----

// The one answer to a page's message. An answer that cannot be given on the
// main thread (the loop has ended) is dropped with its reply object.
class PageReply {
public:
    PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))),
          main_thread_(std::this_thread::get_id()) {}
    PageReply(const PageReply&) = delete;
    PageReply& operator=(const PageReply&) = delete;
    ~PageReply() { release(); }

    void answer(bool ok, const Json& value) {
        if (!reply_ || std::this_thread::get_id() != main_thread_) return;
        const std::string text = answer_text(ok, value);
        JSCValue* result = jsc_value_new_string(context_, text.c_str());
        webkit_script_message_reply_return_value(reply_, result);
        g_object_unref(result);
        release();
    }

private:
    void release() {
        if (!reply_) return;
        if (std::this_thread::get_id() == main_thread_) {
            webkit_script_message_reply_unref(reply_);
            g_object_unref(context_);
        }
        reply_ = nullptr;
        context_ = nullptr;
    }

    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    std::thread::id main_thread_;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    NativeWindow* window) {
    auto answer = std::make_unique<PageReply>(reply, jsc_value_get_context(value));
    if (!jsc_value_is_string(value)) {
        answer->answer(false, "the call is not a JSON text");
        return TRUE;
    }
    char* text = jsc_value_to_string(value);
    auto call = read_page_message(text ? text : "", window->key);
    g_free(text);
    if (!call) {
        answer->answer(false, call.error());
        return TRUE;
    }
    const auto sink = window->host->events();
    if (!sink) {
        answer->answer(false, std::string(kLoopGone));
        return TRUE;
    }
    // The caller's address is the one of the page its web view shows as the
    // call arrives (not the target of a load that has not replaced it yet).
    IpcRequest request{window->webview_label, std::move(call->command),
                       Payload(std::in_place_type<Json>, std::move(call->args)),
                       window->shown};
    sink->invoke(std::move(request), [answer = std::move(answer)](bool ok, Json result) {
        answer->answer(ok, result);
    });
    return TRUE;
}

}  // namespace

void connect_page(NativeWindow& window) {
    WebKitWebView* view = window.webview;
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_policy), &window);
    g_signal_connect(view, "create", G_CALLBACK(on_create), &window);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), &window);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &window);
    g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri_changed), &window);
    const std::string signal =
        "script-message-with-reply-received::" + std::string(kMessageHandler);
    g_signal_connect(webkit_web_view_get_user_content_manager(view), signal.c_str(),
                     G_CALLBACK(on_message), &window);
}

void run_page_script(NativeWindow& window, const std::string& script) {
    webkit_web_view_evaluate_javascript(window.webview, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void print_page(NativeWindow& window) {
    WebKitPrintOperation* operation = webkit_print_operation_new(window.webview);
    (void)webkit_print_operation_run_dialog(operation, window.window);
    g_object_unref(operation);
}

}  // namespace corvane::fw::gtk
