// The program's extension in the engine's web processes: the one way
// between a page and the program. It gives the top frame of each page its
// functions (see messages.h) as each new document begins, before any of the
// document's scripts run, and runs the program's scripts in the top frame.
// Frames get nothing. It also keeps the top frame from leaving for a
// navigation that the program guards (see kGuardMessage).
#include <webkit2/webkit-web-extension.h>

#include <string>
#include <string_view>

#include "framework/gtk/object_data.h"
#include "framework/gtk/page_process/messages.h"

namespace {

using namespace corvane::fw::gtk::page_process;
using corvane::fw::gtk::object_data;

// The key under which a page keeps its top frame, held weakly.
constexpr char kTopFrame[] = "corvane-top-frame";

// The navigation watch's world: the program's script for it runs in the
// world of this name, which is this one.
WebKitScriptWorld* navigation_world = nullptr;

// A function's page, held weakly: a document's functions may outlive it.
GWeakRef* hold_weakly(GObject* object) {
    auto* held = g_new0(GWeakRef, 1);
    g_weak_ref_init(held, object);
    return held;
}

void release_weak(void* data) {
    auto* held = static_cast<GWeakRef*>(data);
    g_weak_ref_clear(held);
    g_free(held);
}

WebKitWebPage* page_of(GWeakRef* held) {
    return static_cast<WebKitWebPage*>(g_weak_ref_get(held));  // a reference, or null
}

WebKitUserMessage* text_message(const char* name, const char* text) {
    return webkit_user_message_new(name, g_variant_new_string(text ? text : ""));
}

// What a page's guard holds: the address of the navigation the program is
// answering now, and the address the top frame began to leave for while it
// did (its request goes nowhere). Neither carries a fragment: requests have
// none.
struct Guard {
    std::string guarded;
    std::string leaving;
    bool left = false;  // the top frame began to leave while this guard stood
};

Guard& guard_of(WebKitWebPage* page) { return object_data<Guard>(page, "corvane-guard"); }

std::string without_fragment(std::string_view address) {
    return std::string(address.substr(0, address.find('#')));
}

// The top frame's document is about to be left (its `beforeunload`): for
// the guarded navigation, if one is being answered. The engine is asked to
// keep the page; it asks the program whether to, where a person has used
// the page, and otherwise goes on (the request then goes nowhere).
void on_leaving(JSCValue* event, void* data) {
    WebKitWebPage* page = page_of(static_cast<GWeakRef*>(data));
    if (!page) return;
    Guard& guard = guard_of(page);
    if (!guard.guarded.empty()) {
        guard.leaving = guard.guarded;
        guard.left = true;
        if (event && jsc_value_is_object(event)) {
            JSCValue* done = jsc_value_object_invoke_method(event, "preventDefault", G_TYPE_NONE);
            if (done) g_object_unref(done);
            JSCValue* kept = jsc_value_new_string(jsc_value_get_context(event), kStayMark);
            jsc_value_object_set_property(event, "returnValue", kept);
            g_object_unref(kept);
        }
    }
    g_object_unref(page);
}

// The top frame's main resource for a guarded navigation goes nowhere: the
// load fails and the page stays. The first request after the top frame
// began to leave is that resource; other requests go on.
gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse*,
                         void*) {
    Guard& guard = guard_of(page);
    if (guard.leaving.empty()) return FALSE;
    const char* uri = webkit_uri_request_get_uri(request);
    if (uri && guard.leaving == uri) {
        webkit_uri_request_set_uri(request, kNowhere);
        guard.leaving.clear();
    }
    return FALSE;
}

// Listens, before any of the document's scripts can, for the top frame's
// document being left.
void watch_leaving(JSCContext* context, WebKitWebPage* page) {
    JSCValue* listener = jsc_value_new_function(context, nullptr, G_CALLBACK(on_leaving),
                                                hold_weakly(G_OBJECT(page)), release_weak,
                                                G_TYPE_NONE, 1, JSC_TYPE_VALUE);
    JSCValue* global = jsc_context_get_global_object(context);
    JSCValue* added = jsc_value_object_invoke_method(global, "addEventListener", G_TYPE_STRING,
                                                     "beforeunload", JSC_TYPE_VALUE, listener,
                                                     G_TYPE_BOOLEAN, TRUE, G_TYPE_NONE);
    if (added) g_object_unref(added);
    g_object_unref(global);
    g_object_unref(listener);
}

// The program's answer to one call reaches the page object's function
// `answered` (with no argument when no answer came).
void on_answer(GObject* source, GAsyncResult* result, void* data) {
    JSCValue* answered = JSC_VALUE(data);
    WebKitUserMessage* reply =
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
    GVariant* text = reply ? webkit_user_message_get_parameters(reply) : nullptr;
    JSCValue* returned =
        text && g_variant_is_of_type(text, G_VARIANT_TYPE_STRING)
            ? jsc_value_function_call(answered, G_TYPE_STRING, g_variant_get_string(text, nullptr),
                                      G_TYPE_NONE)
            : jsc_value_function_call(answered, G_TYPE_NONE);
    jsc_context_clear_exception(jsc_value_get_context(answered));
    if (returned) g_object_unref(returned);
    if (reply) g_object_unref(reply);
    g_object_unref(answered);
}

// __corvaneChannel(text, answered)
void send_call(const char* text, JSCValue* answered, void* data) {
    if (!answered || !jsc_value_is_function(answered)) return;
    WebKitWebPage* page = page_of(static_cast<GWeakRef*>(data));
    if (!page) return;
    webkit_web_page_send_message_to_view(page, text_message(kCallMessage, text), nullptr,
                                         on_answer, g_object_ref(answered));
    g_object_unref(page);
}

// __corvaneNavigation(text)
void send_navigation(const char* text, void* data) {
    WebKitWebPage* page = page_of(static_cast<GWeakRef*>(data));
    if (!page) return;
    webkit_web_page_send_message_to_view(page, text_message(kNavigationMessage, text), nullptr,
                                         nullptr, nullptr);
    g_object_unref(page);
}

// Not enumerable, not writable; removable, so that the page object can take
// its function out of the page's reach.
void define_function(WebKitFrame* frame, WebKitScriptWorld* world, WebKitWebPage* page,
                     const char* name, GCallback callback, guint parameters, GType first) {
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* global = jsc_context_get_global_object(context);
    JSCValue* function =
        parameters == 2
            ? jsc_value_new_function(context, name, callback, hold_weakly(G_OBJECT(page)),
                                     release_weak, G_TYPE_NONE, 2, first, JSC_TYPE_VALUE)
            : jsc_value_new_function(context, name, callback, hold_weakly(G_OBJECT(page)),
                                     release_weak, G_TYPE_NONE, 1, first);
    jsc_value_object_define_property_data(global, name, JSC_VALUE_PROPERTY_CONFIGURABLE, function);
    g_object_unref(function);
    g_object_unref(global);
    g_object_unref(context);
}

void on_window_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                       void*) {
    if (!webkit_frame_is_main_frame(frame)) return;
    if (world == navigation_world) {
        define_function(frame, world, page, kNavigationFunction, G_CALLBACK(send_navigation), 1,
                        G_TYPE_STRING);
        return;
    }
    auto* top = static_cast<GWeakRef*>(g_object_get_data(G_OBJECT(page), kTopFrame));
    if (!top) {
        top = hold_weakly(G_OBJECT(frame));
        g_object_set_data_full(G_OBJECT(page), kTopFrame, top, release_weak);
    } else {
        g_weak_ref_set(top, frame);
    }
    define_function(frame, world, page, kChannelFunction, G_CALLBACK(send_call), 2,
                    G_TYPE_STRING);
    // A new document: nothing of the last one's leaving is left.
    guard_of(page).leaving.clear();
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    watch_leaving(context, page);
    g_object_unref(context);
}

// Runs the program's script in the top frame's document; the reply says
// whether it ran: (true, "") or (false, the reason).
void run_script(WebKitWebPage* page, WebKitUserMessage* message) {
    GVariant* script = webkit_user_message_get_parameters(message);
    std::string failure;
    auto* top = static_cast<GWeakRef*>(g_object_get_data(G_OBJECT(page), kTopFrame));
    auto* frame = top ? static_cast<WebKitFrame*>(g_weak_ref_get(top)) : nullptr;
    if (!script || !g_variant_is_of_type(script, G_VARIANT_TYPE_STRING)) {
        failure = "the script is not a text";
    } else if (!frame) {
        failure = "the page has no document";
    } else {
        JSCContext* context = webkit_frame_get_js_context(frame);
        gsize length = 0;
        const char* text = g_variant_get_string(script, &length);
        JSCValue* value = jsc_context_evaluate(context, text, static_cast<gssize>(length));
        if (JSCException* thrown = jsc_context_get_exception(context)) {
            char* report = jsc_exception_to_string(thrown);
            failure = report && *report ? report : "the script failed";
            g_free(report);
            jsc_context_clear_exception(context);
        }
        if (value) g_object_unref(value);
        g_object_unref(context);
    }
    if (frame) g_object_unref(frame);
    webkit_user_message_send_reply(
        message, webkit_user_message_new(kRunMessage, g_variant_new("(bs)", failure.empty(),
                                                                    failure.c_str())));
}

// The guard's address, set before the program answers a navigation and
// emptied after it. The reply to the emptying comes once the answer was
// carried out (this process handles the program's messages in order), and
// says whether the top frame began to leave for it.
void set_guard(WebKitWebPage* page, WebKitUserMessage* message) {
    GVariant* text = webkit_user_message_get_parameters(message);
    const char* address =
        text && g_variant_is_of_type(text, G_VARIANT_TYPE_STRING) ? g_variant_get_string(text, nullptr)
                                                                   : "";
    Guard& guard = guard_of(page);
    guard.guarded = without_fragment(address);
    if (*address) {
        guard.left = false;
        return;
    }
    webkit_user_message_send_reply(
        message, webkit_user_message_new(kGuardMessage, g_variant_new_boolean(guard.left)));
    guard.left = false;
}

gboolean on_program_message(WebKitWebPage* page, WebKitUserMessage* message, void*) {
    const std::string_view name = webkit_user_message_get_name(message);
    if (name == kRunMessage) {
        run_script(page, message);
        return TRUE;
    }
    if (name == kGuardMessage) {
        set_guard(page, message);
        return TRUE;
    }
    if (name == kStayedMessage) {
        guard_of(page).leaving.clear();
        return TRUE;
    }
    return FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, void*) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_program_message), nullptr);
    g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    // Made before any page: the program's script for this world finds the
    // function there from the first document on.
    navigation_world = webkit_script_world_new_with_name(kNavigationWorld);
    g_signal_connect(navigation_world, "window-object-cleared", G_CALLBACK(on_window_cleared),
                     nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_cleared), nullptr);
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
