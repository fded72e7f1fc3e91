// A stand-in freedesktop notification server for tests.
//
// It owns org.freedesktop.Notifications on the session bus named by
// DBUS_SESSION_BUS_ADDRESS, prints "ready" on standard output once the name is
// owned, and appends one JSON line per Notify call to the record file. It ends
// when the bus goes away, when it loses the name, or after 60 seconds.
//
// Usage: fake-notifications --record FILE [--refuse] [--plain] [--silent] [--click]
//                           [--click-first]
//   --refuse  answers every Notify with a D-Bus error
//   --plain   leaves "body-markup" out of the capabilities
//   --silent  never answers any call; records {"method": name} for each
//   --click   right after answering a Notify that offers the "default"
//             action, activates it (ActionInvoked) and closes the
//             notification (NotificationClosed, reason 2), as a person's
//             click does
//   --click-first  the same, but the two signals go out before the answer
//             to Notify, as a busy server can deliver them
#include <gio/gio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

namespace {

// GDBus checks incoming calls against this description before handle_method sees them, so the
// argument types here must agree with the format strings used to unpack Notify and to build the
// replies.
constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities">
      <arg name="capabilities" type="as" direction="out"/>
    </method>
    <method name="Notify">
      <arg name="app_name" type="s" direction="in"/>
      <arg name="replaces_id" type="u" direction="in"/>
      <arg name="app_icon" type="s" direction="in"/>
      <arg name="summary" type="s" direction="in"/>
      <arg name="body" type="s" direction="in"/>
      <arg name="actions" type="as" direction="in"/>
      <arg name="hints" type="a{sv}" direction="in"/>
      <arg name="expire_timeout" type="i" direction="in"/>
      <arg name="id" type="u" direction="out"/>
    </method>
    <method name="CloseNotification">
      <arg name="id" type="u" direction="in"/>
    </method>
    <method name="GetServerInformation">
      <arg name="name" type="s" direction="out"/>
      <arg name="vendor" type="s" direction="out"/>
      <arg name="version" type="s" direction="out"/>
      <arg name="spec_version" type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed">
      <arg name="id" type="u"/>
      <arg name="reason" type="u"/>
    </signal>
    <signal name="ActionInvoked">
      <arg name="id" type="u"/>
      <arg name="action_key" type="s"/>
    </signal>
  </interface>
</node>
)";

// One instance lives in main and reaches every callback that needs it through the user data
// pointer. The callbacks run from the main loop, so it outlives their use and needs no lock.
struct Server {
    std::string record_path;
    bool refuse = false;
    bool plain = false;
    bool silent = false;
    bool click = false;
    bool click_first = false;
    // Borrowed, not owned. It is set when the bus is acquired, before the object is registered, so
    // no method call can find it null.
    GDBusConnection* connection = nullptr;
    // Starts at 1 because 0 is no valid notification id: in replaces_id it means that nothing is
    // replaced.
    guint32 next_id = 1;
    GMainLoop* loop = nullptr;
    GDBusNodeInfo* node = nullptr;
};

// The file is opened and closed for each line, so a record is written out by the time the caller
// gets its answer. Line breaks inside a text are escaped by dump, which keeps one record on one
// line. Invalid UTF-8 is replaced rather than thrown, since an exception must not pass through the
// C callbacks above.
void append_record(const Server& server, const nlohmann::json& line) {
    std::ofstream out(server.record_path, std::ios::app);
    out << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

// The null destination broadcasts the signal to every listener. The floating GVariant passed in is
// consumed by the call, so callers do not release it.
void emit(const Server& server, const char* name, GVariant* parameters) {
    g_dbus_connection_emit_signal(server.connection, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", name, parameters, nullptr);
}

// What a person's click on notification `id` makes the server say.
void click_on(const Server& server, guint32 id) {
    // The action goes out before the close, because a client may forget the id once the
    // notification is reported closed.
    emit(server, "ActionInvoked", g_variant_new("(us)", id, "default"));
    emit(server, "NotificationClosed", g_variant_new("(uu)", id, 2U));
}

// Records the call; true when it offers the "default" action.
bool record_notify(const Server& server, GVariant* parameters) {
    const gchar* app_name = nullptr;
    guint32 replaces_id = 0;
    const gchar* app_icon = nullptr;
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    GVariantIter* actions = nullptr;
    GVariantIter* hints = nullptr;
    gint32 expire_timeout = 0;
    // The "&s" fields point into parameters and must not be freed or used after it. The array and
    // the dictionary come back as allocated iterators, which are freed below.
    g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app_name, &replaces_id, &app_icon,
                  &summary, &body, &actions, &hints, &expire_timeout);

    // The json object copies the strings, so the record does not depend on the message it came
    // from.
    nlohmann::json line = {{"app_name", app_name},   {"replaces_id", replaces_id},
                           {"app_icon", app_icon},   {"summary", summary},
                           {"body", body},           {"expire_timeout", expire_timeout},
                           {"actions", nlohmann::json::array()},
                           {"hints", nlohmann::json::object()}};
    const gchar* action = nullptr;
    while (g_variant_iter_next(actions, "&s", &action)) line["actions"].push_back(action);
    // The key is borrowed again, but each value arrives as a new reference and is released at the
    // end of its round.
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
        // Only string hints are recorded. Others, such as a numeric urgency, are skipped, so their
        // absence from the record does not mean they were not sent.
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
            line["hints"][key] = g_variant_get_string(value, nullptr);
        }
        g_variant_unref(value);
    }
    g_variant_iter_free(actions);
    g_variant_iter_free(hints);

    append_record(server, line);
    // Actions arrive as one flat list of alternating keys and labels, for example "default",
    // "Open", and are recorded in that form.
    const auto& offered = line["actions"];
    return std::find(offered.begin(), offered.end(), "default") != offered.end();
}

void handle_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                   const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                   gpointer data) {
    auto* server = static_cast<Server*>(data);
    // Tested before the method name, so silence takes precedence over the other switches and
    // covers every method.
    if (server->silent) {
        // The invocation is never answered; the caller waits for its time-out.
        append_record(*server, {{"method", method}});
        return;
    }
    if (std::strcmp(method, "GetServerInformation") == 0) {
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(ssss)", "fake-notifications", "corvane tests", "1", "1.2"));
    } else if (std::strcmp(method, "GetCapabilities") == 0) {
        GVariantBuilder caps;
        g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&caps, "s", "actions");
        g_variant_builder_add(&caps, "s", "body");
        if (!server->plain) g_variant_builder_add(&caps, "s", "body-markup");
        // Building the tuple consumes the builder's contents, so caps needs no clearing of its
        // own.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
    } else if (std::strcmp(method, "Notify") == 0) {
        // A refused call returns before it is recorded and uses up no id.
        if (server->refuse) {
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.DBus.Error.Failed", "notifications are refused");
            return;
        }
        const bool clickable = record_notify(*server, parameters);
        // Every accepted Notify gets a fresh id, 1, 2, 3 and so on, even when replaces_id names an
        // earlier one; that value is only recorded.
        const guint32 id = server->next_id++;
        // A notification without the "default" action is never clicked. With both switches given,
        // click_first wins: the signals go out before the answer and the later branch is skipped,
        // so there is one click and not two.
        const bool click = (server->click || server->click_first) && clickable;
        if (click && server->click_first) click_on(*server, id);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
        if (click && !server->click_first) click_on(*server, id);
    } else if (std::strcmp(method, "CloseNotification") == 0) {
        // A null value sends the empty reply that a method without results needs. No
        // NotificationClosed signal follows.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.UnknownMethod", "unknown method");
    }
}

// The property handlers stay null because the interface declares no properties.
const GDBusInterfaceVTable kVtable = {handle_method, nullptr, nullptr, {}};

// GDBus calls this before it requests the name, so the object is already registered when clients
// can first find the server by name.
void on_bus_acquired(GDBusConnection* connection, const gchar*, gpointer data) {
    auto* server = static_cast<Server*>(data);
    server->connection = connection;
    GError* error = nullptr;
    // A return of 0 means that registration failed and error is set; any other value is the
    // registration id.
    if (g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications",
                                          server->node->interfaces[0], &kVtable, server,
                                          nullptr, &error) == 0) {
        std::fprintf(stderr, "fake-notifications: %s\n", error->message);
        g_clear_error(&error);
        g_main_loop_quit(server->loop);
    }
}

void on_name_acquired(GDBusConnection*, const gchar*, gpointer) {
    std::fputs("ready\n", stdout);
    // Output to a pipe is buffered in full, so without the flush a test waiting for "ready" would
    // not see it while the server runs.
    std::fflush(stdout);
}

// Also called when the bus cannot be reached or, since queueing is turned off, when another
// process already owns the name.
void on_name_lost(GDBusConnection*, const gchar*, gpointer data) {
    g_main_loop_quit(static_cast<Server*>(data)->loop);
}

}  // namespace

int main(int argc, char** argv) {
    Server server;
    for (int i = 1; i < argc; ++i) {
        // A trailing --record without a file fails this test and falls through to the unknown
        // argument branch, which ends with 2.
        if (std::strcmp(argv[i], "--record") == 0 && i + 1 < argc) {
            server.record_path = argv[++i];
        } else if (std::strcmp(argv[i], "--refuse") == 0) {
            server.refuse = true;
        } else if (std::strcmp(argv[i], "--plain") == 0) {
            server.plain = true;
        } else if (std::strcmp(argv[i], "--silent") == 0) {
            server.silent = true;
        } else if (std::strcmp(argv[i], "--click") == 0) {
            server.click = true;
        } else if (std::strcmp(argv[i], "--click-first") == 0) {
            server.click_first = true;
        } else {
            std::fprintf(stderr, "fake-notifications: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (server.record_path.empty()) {
        std::fputs("fake-notifications: --record FILE is required\n", stderr);
        return 2;
    }

    server.node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    server.loop = g_main_loop_new(nullptr, FALSE);
    // Only starts the request; the callbacks run once the loop does. They use node and loop from
    // server, so both must be set before this.
    const guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications",
                                       G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_bus_acquired,
                                       on_name_acquired, on_name_lost, &server, nullptr);
    // The lambda captures nothing, as a C callback requires, and receives the loop as its data. It
    // bounds the server's life when a test never stops it.
    g_timeout_add_seconds(60, [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }, server.loop);
    g_main_loop_run(server.loop);
    // The name is given up before the loop and the interface description that the callbacks rely
    // on are released.
    g_bus_unown_name(owner);
    g_main_loop_unref(server.loop);
    g_dbus_node_info_unref(server.node);
    return 0;
}
