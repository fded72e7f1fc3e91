#include "app/notification_poster.h"

#include <gio/gio.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace corvane::app {

namespace {

// Activations are matched against the toasts posted last; a server that never
// reports its toasts closed does not make this grow.
constexpr std::size_t kRememberedToasts = 64;

std::size_t index_of(ToastSource source) { return source == ToastSource::Viewer ? 0 : 1; }

std::string failure_line(ToastSource source, const std::string& failure) {
    const char* prefix = source == ToastSource::Viewer
                             ? "[corvane-desktop] a notification could not be posted: "
                             : "[corvane-desktop] a page's notification was not shown: ";
    return prefix + failure + "\n";
}

// Runs `callback(data)` once on `context`.
void invoke_on(GMainContext* context, GSourceFunc callback, gpointer data) {
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, callback, data, nullptr);
    g_source_attach(source, context);
    g_source_unref(source);
}

}  // namespace

// Everything below `mutex` is shared with callers; the rest belongs to the
// poster's thread.
struct NotificationPoster::Impl {
    struct Waiting {
        NotificationRequest request;
        ToastSource source;
        PostOutcome outcome;
        StillWanted wanted;
    };

    NotificationPosterOptions options;

    std::mutex mutex;
    std::deque<Waiting> queue;
    std::array<std::size_t, 2> waiting{};  // per source, the one being posted included
    std::function<void(std::string)> activated;
    std::thread thread;

    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    // Cancelled as the poster ends: each call under way holds the context
    // and the connection until its callback has run.
    GCancellable* cancellable = g_cancellable_new();
    int calls_out = 0;
    bool ending = false;
    GDBusConnection* bus = nullptr;
    guint action_subscription = 0;
    guint closed_subscription = 0;
    bool busy = false;
    // What the current toast needs between its two calls.
    std::optional<Waiting> current;
    std::optional<ToastMessage> message;
    std::deque<std::pair<guint32, std::string>> launches;  // posted toasts, oldest first
    // Ids clicked while a Notify call still awaited its answer: the server's
    // signal can overtake the answer that names the id.
    std::deque<guint32> early_clicks;

    ~Impl() {
        g_object_unref(cancellable);
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    [[nodiscard]] gint timeout_ms() const {
        return static_cast<gint>(options.call_timeout.count());
    }

    void report(const std::string& line) const {
        if (options.report) {
            options.report(line);
        } else {
            std::fwrite(line.data(), 1, line.size(), stderr);
        }
    }

    // ---- the poster's thread ----

    void run() {
        g_main_context_push_thread_default(context);
        g_main_loop_run(loop);
        // The calls still out end cancelled; their callbacks let go of the
        // context and the connection they hold.
        while (calls_out > 0) g_main_context_iteration(context, TRUE);
        if (bus != nullptr) {
            g_dbus_connection_signal_unsubscribe(bus, action_subscription);
            g_dbus_connection_signal_unsubscribe(bus, closed_subscription);
            // A connection of the poster's own is closed now, not whenever
            // the bus worker comes to it; the session bus is the process's.
            if (options.bus_address) g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        // What the context still holds (signals on their way) goes with it.
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
    }

    // Starts the next toast unless one is under way.
    static gboolean pump(gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (self->busy || self->ending) return G_SOURCE_REMOVE;
        {
            std::lock_guard lock(self->mutex);
            if (self->queue.empty()) return G_SOURCE_REMOVE;
            self->current = std::move(self->queue.front());
            self->queue.pop_front();
        }
        self->busy = true;
        self->begin();
        return G_SOURCE_REMOVE;
    }

    void begin() {
        auto made = ToastMessage::from(current->request);
        if (!made) return finish(made.error());
        message = std::move(*made);
        if (!connect()) return finish("no-notifier");
        ++calls_out;
        g_dbus_connection_call(bus, kNotificationsName, kNotificationsPath, kNotificationsInterface,
                               "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                               G_DBUS_CALL_FLAGS_NONE, timeout_ms(), cancellable, on_capabilities,
                               this);
    }

    // The result of a call; none, and the failure cleared, when it failed.
    // False when the poster is ending: nothing more is done or told.
    bool call_ended(GObject* source, GAsyncResult* result, GVariant*& reply) {
        --calls_out;
        GError* error = nullptr;
        reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        g_clear_error(&error);
        if (!ending) return true;
        if (reply != nullptr) g_variant_unref(reply);
        return false;
    }

    static void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        GVariant* caps = nullptr;
        if (!self->call_ended(source, result, caps)) return;
        if (caps == nullptr) return self->finish("no-notifier");
        const bool markup = ToastMessage::renders_body_markup(caps);
        g_variant_unref(caps);
        // One no longer wanted goes unshown and unreported.
        if (self->current->wanted && !self->current->wanted()) return self->drop();
        ++self->calls_out;
        g_dbus_connection_call(
            self->bus, kNotificationsName, kNotificationsPath, kNotificationsInterface, "Notify",
            self->message->notify_parameters(markup), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
            self->timeout_ms(), self->cancellable, on_notified, self);
    }

    static void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        GVariant* reply = nullptr;
        if (!self->call_ended(source, result, reply)) return;
        if (reply == nullptr) return self->finish("refused");
        guint32 id = 0;
        g_variant_get(reply, "(u)", &id);
        g_variant_unref(reply);
        if (self->launches.size() == kRememberedToasts) self->launches.pop_front();
        self->launches.emplace_back(id, self->message->content.launch_address);
        if (std::ranges::find(self->early_clicks, id) != self->early_clicks.end()) {
            self->hand_back(self->launches.back().second);
        }
        self->finish({});
    }

    // Ends the current toast (a failure text when it failed) and goes on with
    // the next. Its place among those waiting is free before its outcome is told.
    void finish(const std::string& failure) {
        free_place();
        if (!failure.empty()) report(failure_line(current->source, failure));
        if (current->outcome) current->outcome(failure.empty() ? Status{} : fail(failure));
        next();
    }

    // Ends the current toast untold: it is no longer wanted.
    void drop() {
        free_place();
        next();
    }

    void free_place() {
        std::lock_guard lock(mutex);
        --waiting[index_of(current->source)];
    }

    // Goes on with the next toast.
    void next() {
        current.reset();
        message.reset();
        early_clicks.clear();
        busy = false;
        pump(this);
    }

    // The bus connection, made once, with the subscriptions to the server's signals.
    bool connect() {
        if (bus != nullptr) return true;
        GError* error = nullptr;
        if (options.bus_address) {
            bus = g_dbus_connection_new_for_address_sync(
                options.bus_address->c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
        } else {
            bus = session_bus_if_reachable();
        }
        if (bus == nullptr) {
            g_clear_error(&error);
            return false;
        }
        action_subscription = g_dbus_connection_signal_subscribe(
            bus, kNotificationsName, kNotificationsInterface, "ActionInvoked", kNotificationsPath,
            nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_action, this, nullptr);
        closed_subscription = g_dbus_connection_signal_subscribe(
            bus, kNotificationsName, kNotificationsInterface, "NotificationClosed",
            kNotificationsPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_closed, this, nullptr);
        return true;
    }

    static void on_action(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
        guint32 id = 0;
        const gchar* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        if (g_strcmp0(action, kDefaultAction) != 0) return;
        for (const auto& [posted, launch] : self->launches) {
            if (posted == id) return self->hand_back(launch);
        }
        if (self->message && self->early_clicks.size() < kRememberedToasts) {
            self->early_clicks.push_back(id);
        }
    }

    // Gives the launch address of a clicked toast to the caller's handler.
    void hand_back(const std::string& launch) {
        std::function<void(std::string)> handler;
        {
            std::lock_guard lock(mutex);
            handler = activated;
        }
        if (handler) handler(launch);
    }

    static void on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
        guint32 id = 0;
        guint32 reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        std::erase_if(self->launches, [id](const auto& entry) { return entry.first == id; });
    }

    // Ends the poster's loop; the toast under way and those waiting are
    // dropped untold.
    static gboolean quit(gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->ending = true;
        g_cancellable_cancel(self->cancellable);
        g_main_loop_quit(self->loop);
        return G_SOURCE_REMOVE;
    }
};

NotificationPoster::NotificationPoster(NotificationPosterOptions options)
    : impl_(std::make_shared<Impl>()) {
    impl_->options = std::move(options);
}

NotificationPoster::~NotificationPoster() {
    std::thread thread;
    {
        std::lock_guard lock(impl_->mutex);
        thread = std::move(impl_->thread);
    }
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
        // The last owner let go on the poster's own thread: it ends with the process.
        thread.detach();
        return;
    }
    invoke_on(impl_->context, Impl::quit, impl_.get());
    thread.join();
}

bool NotificationPoster::post(const NotificationRequest& request, ToastSource source,
                              PostOutcome outcome, StillWanted wanted) {
    {
        std::lock_guard lock(impl_->mutex);
        std::size_t& waiting = impl_->waiting[index_of(source)];
        if (waiting >= impl_->options.max_waiting) return false;
        if (!impl_->thread.joinable()) {
            try {
                impl_->thread = std::thread([impl = impl_] { impl->run(); });
            } catch (const std::system_error&) {
                return false;
            }
        }
        ++waiting;
        impl_->queue.push_back({request, source, std::move(outcome), std::move(wanted)});
    }
    invoke_on(impl_->context, Impl::pump, impl_.get());
    return true;
}

void NotificationPoster::on_activated(std::function<void(std::string launch_address)> handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->activated = std::move(handler);
}

}  // namespace corvane::app
