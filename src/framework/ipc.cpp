// Command calls from pages: the access check, then the framework's own
// commands, the plug-ins' commands or the application's handler.
#include <map>

#include "framework/acl.h"
#include "framework/assets.h"
#include "framework/core.h"

namespace corvane::fw::detail {

namespace {

// "plugin:<module>|<command>" split in two; none for an application command.
std::optional<std::pair<std::string_view, std::string_view>> split_plugin_key(
    std::string_view key) {
    constexpr std::string_view prefix = "plugin:";
    if (!key.starts_with(prefix)) return std::nullopt;
    key.remove_prefix(prefix.size());
    // The first bar splits, so "plugin:a|b|c" gives "a" and "b|c", and a key with no bar counts as
    // an application command. Both views point into the caller's string, which must outlive them.
    const auto bar = key.find('|');
    if (bar == std::string_view::npos) return std::nullopt;
    return std::pair{key.substr(0, bar), key.substr(bar + 1)};
}

// Answers with the status: null when it went well, else its text.
void answer(Invoke& call, const Status& done) {
    if (done) {
        call.resolve(nullptr);
    } else {
        call.reject(done.error());
    }
}

// Rejects with the text; the call counts as handled.
bool refuse(Invoke& call, std::string text) {
    call.reject(std::move(text));
    return true;
}

// The window a window command acts on: always the caller's own. The access
// check judged the caller's window, so a `label` argument may only repeat
// its name; naming another window is refused.
Result<Window> target_window(AppCore& core, Invoke& call) {
    // A missing or null label stands for the caller's own window. For a page in "main", the label
    // "main" passes and "settings" is refused.
    auto label = call.arg<std::optional<std::string>>("label");
    if (!label) return fail(label.error());
    const std::string own = call.webview().window_label();
    if (*label && **label != own) {
        return fail("a page may act only on its own window " + own + ", not on window " +
                    **label);
    }
    // An error from the core is passed on here, before a Window is made for that label.
    if (auto found = core.require_window(own); !found) return fail(found.error());
    return Window(core.shared_from_this(), own);
}

// Both commands check their arguments and answer at once: listen with a new id from the core,
// unlisten with null. Neither stores anything here. An unknown command returns false without
// touching the call, so that others can still take it.
bool handle_event_command(AppCore& core, Invoke& call, std::string_view command) {
    if (command == "listen") {
        auto event = call.arg<std::string>("event");
        if (!event) return refuse(call, event.error());
        auto handler = call.arg<std::uint64_t>("handler");
        if (!handler) return refuse(call, handler.error());
        if (auto valid = check_event_name(*event); !valid) return refuse(call, valid.error());
        call.resolve(core.new_id());
        return true;
    }
    if (command == "unlisten") {
        auto event = call.arg<std::string>("event");
        if (!event) return refuse(call, event.error());
        auto id = call.arg<std::uint64_t>("eventId");
        if (!id) return refuse(call, id.error());
        call.resolve(nullptr);
        return true;
    }
    return false;
}

bool handle_window_command(AppCore& core, Invoke& call, std::string_view command) {
    using Op = Status (Window::*)() const;
    // The commands that take no argument of their own; two keys share the toggle. The map is built
    // once, and its keys view string literals, so they stay valid.
    static const std::map<std::string_view, Op> simple = {
        {"minimize", &Window::minimize},
        {"toggle_maximize", &Window::toggle_maximize},
        {"internal_toggle_maximize", &Window::toggle_maximize},
        {"close", &Window::close},
        {"start_dragging", &Window::start_dragging},
    };
    const auto op = simple.find(command);
    // Unknown commands leave before target_window runs, because that can reject the call, and a
    // call reported as not handled must still be open.
    if (op == simple.end() && command != "start_resize_dragging" && command != "set_theme") {
        return false;
    }
    auto window = target_window(core, call);
    if (!window) return refuse(call, window.error());

    if (op != simple.end()) {
        answer(call, ((*window).*(op->second))());
    } else if (command == "start_resize_dragging") {
        auto value = call.arg<std::string>("value");
        if (!value) return refuse(call, value.error());
        const auto direction = parse_resize_direction(*value);
        if (!direction) return refuse(call, "unknown resize direction " + *value);
        answer(call, window->start_resize_dragging(*direction));
    } else {
        // A theme name, or null to follow the system.
        auto value = call.arg<std::optional<std::string>>("value");
        // A missing value reads the same as null. An empty optional equals neither name below, so
        // it passes every branch and leaves the theme unset, while "blue" is refused as unknown.
        if (!value) return refuse(call, value.error());
        std::optional<Theme> theme;
        if (*value == "dark") {
            theme = Theme::Dark;
        } else if (*value == "light") {
            theme = Theme::Light;
        } else if (*value) {
            return refuse(call, "unknown theme " + **value);
        }
        answer(call, window->set_theme(theme));
    }
    return true;
}

}  // namespace

bool handle_framework_command(AppCore& core, Invoke& call, std::string_view module,
                              std::string_view command) {
    if (module == "event") return handle_event_command(core, call, command);
    if (module == "window") return handle_window_command(core, call, command);
    if (module == "webview" && command == "print") {
        // Copied into the task along with a shared pointer to the core, so the task depends on
        // neither the call nor the caller's reference.
        const std::string label = call.webview().label();
        answer(call, core.on_main([core = core.shared_from_this(), label] {
            return core->backend->print(label);
        }));
        return true;
    }
    return false;
}

void AppCore::invoke(IpcRequest request, IpcReply reply) {
    // The window is looked up from the web view's label rather than taken from the page, and it is
    // what both the access check and target_window rely on.
    const auto window = window_of(request.webview_label);
    if (!window) {
        reply(false, Json(webview_not_found(request.webview_label)));
        return;
    }
    Caller caller;
    caller.window_label = *window;
    caller.webview_label = request.webview_label;
    // A page from the application's own assets is marked local and its URL is left out; any other
    // page is judged by its URL, which may be absent.
    if (request.url && is_asset_origin(*request.url)) {
        caller.origin.local = true;
    } else {
        caller.origin.url = request.url;
    }
    // Comes before the Invoke exists, so a refused command reaches neither the framework, a
    // plug-in nor the application. The reply is called directly, as no Responder holds it yet.
    if (auto refused = check_access(context->authority, request.command, caller)) {
        reply(false, Json(*refused));
        return;
    }

    // The answer goes back on the main thread, from wherever it is given.
    std::weak_ptr<Backend> weak_backend = backend;
    // Shared so that the callback and a task posted from it can both hold the one reply, whichever
    // lives longer.
    auto shared_reply = std::make_shared<IpcReply>(std::move(reply));
    IpcReply on_main_reply = [weak_backend, shared_reply](bool ok, Json value) {
        // The backend is held weakly, so an open call does not keep it alive; once it is gone, a
        // late answer is dropped.
        auto owner = weak_backend.lock();
        if (!owner) return;
        // On the main thread the reply runs before the answering call returns; from another thread
        // it is posted and runs later.
        if (owner->is_main_thread()) {
            (*shared_reply)(ok, std::move(value));
            return;
        }
        (void)owner->post([shared_reply, ok, value = std::move(value)]() mutable {
            (*shared_reply)(ok, std::move(value));
        });
    };
    // From here the call owns the reply: a handler that takes it and drops it unanswered still
    // gets it rejected by the Responder's destructor.
    Invoke call(request.command, WebView(shared_from_this(), request.webview_label, *window),
                std::move(caller.origin), std::move(request.payload),
                Responder(request.command, std::move(on_main_reply)));

    bool handled = false;
    // For "plugin:window|close" the module is "window" and the command "close". The framework is
    // asked first, so a plug-in of the same name sees only the commands the framework leaves.
    // Plug-in keys never reach the application's handler.
    if (const auto key = split_plugin_key(call.command())) {
        const auto [module, command] = *key;
        handled = handle_framework_command(*this, call, module, command);
        for (const auto& plugin : plugins) {
            // Tested before the names are compared: a handler that took the call may have moved it
            // away, and module and command view the string inside it.
            if (handled) break;
            if (plugin->name() == module) handled = plugin->handle(call, command);
        }
    } else if (command_handler) {
        handled = command_handler(call);
    }
    // Reading the command here relies on handlers leaving the call untouched when they return
    // false.
    if (!handled) call.reject(command_not_found_error(call.command()));
}

}  // namespace corvane::fw::detail
