/*
 * Turns a notification request into a freedesktop Notify call on the session bus and waits for the
 * answer. The request first becomes a ToastMessage, which from() yields only if its toast XML
 * parses. Then the bus is looked up and the server is asked for its capabilities, and that reply
 * decides whether the body is escaped before Notify is sent. Each stage that fails ends the post
 * with a short text, and GLib's own error details are dropped.
 */
#include "app/toast_poster.h"

#include <gio/gio.h>
#include <glib.h>

#include <string>

#include "config/application.h"
#include "platform/environment.h"
#include "platform/session_bus.h"

namespace corvane::app {

namespace {

constexpr const char* kAppName = "Corvane";
constexpr const char* kDefaultActionLabel = "Open";
constexpr const char* kLaunchHint = "x-corvane-launch";

// Checks the document with GLib's markup parser; no callbacks are needed, the
// parser itself refuses unbalanced elements, bad attributes and bad entities.
bool is_well_formed_xml(const std::string& xml) {
    // The context keeps a pointer to this table, so the table has to outlive it.
    static const GMarkupParser parser{};
    GMarkupParseContext* context =
        g_markup_parse_context_new(&parser, static_cast<GMarkupParseFlags>(0), nullptr, nullptr);
    GError* error = nullptr;
    // The whole document goes in as one chunk; end_parse then catches what a chunk alone cannot
    // show, such as an element still open. It is skipped after a failed parse, so error is set at
    // most once.
    const bool ok =
        g_markup_parse_context_parse(context, xml.data(), static_cast<gssize>(xml.size()),
                                     &error) &&
        g_markup_parse_context_end_parse(context, &error);
    g_clear_error(&error);
    g_markup_parse_context_free(context);
    return ok;
}

std::string markup_escaped(const std::string& text) {
    // GLib allocates the escaped text, so it is copied and then freed here; "R&D" comes out as
    // "R&amp;D".
    gchar* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
    std::string out(escaped);
    g_free(escaped);
    return out;
}

std::string notification_body(const ToastContent& content, bool markup) {
    std::string body;
    for (const std::string* part : {&content.subtitle, &content.body}) {
        if (part->empty()) continue;
        // The line feed goes in only between two non-empty parts: subtitle "A" and body "B" give
        // two lines, while either one alone gives a single line.
        if (!body.empty()) body += '\n';
        body += markup ? markup_escaped(*part) : *part;
    }
    return body;
}

constexpr gint timeout_ms() { return static_cast<gint>(kNotificationCallTimeout.count()); }

}  // namespace

Result<ToastMessage> ToastMessage::from(const NotificationRequest& request) {
    ToastMessage message{toast_content(request)};
    if (!is_well_formed_xml(toast_xml(message.content))) return fail("invalid-xml");
    return message;
}

bool ToastMessage::renders_body_markup(GVariant* capabilities_reply) {
    // Servers without this capability show the body as it is, tags and
    // entities included, so the body is escaped only for servers that render markup.
    GVariantIter* caps = nullptr;
    g_variant_get(capabilities_reply, "(as)", &caps);
    bool found = false;
    const gchar* cap = nullptr;
    // "&s" borrows each string from the reply, so cap is not freed and must not be used after the
    // reply is gone.
    while (g_variant_iter_next(caps, "&s", &cap)) {
        if (g_strcmp0(cap, "body-markup") == 0) found = true;
    }
    g_variant_iter_free(caps);
    return found;
}

GVariant* ToastMessage::notify_parameters(bool body_markup) const {
    const std::string body = notification_body(content, body_markup);
    const std::string app_id(config::kIdentifier);
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // Actions travel as a flat list of key and label pairs, so these two strings make one action.
    g_variant_builder_add(&actions, "s", kDefaultAction);
    g_variant_builder_add(&actions, "s", kDefaultActionLabel);
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(app_id.c_str()));
    g_variant_builder_add(&hints, "{sv}", kLaunchHint,
                          g_variant_new_string(content.launch_address.c_str()));
    // -1: the server's own display time.
    return g_variant_new("(susssasa{sv}i)", kAppName, 0U, "", content.title.c_str(), body.c_str(),
                         &actions, &hints, -1);
}

GDBusConnection* session_bus_if_reachable() {
    if (!platform::session_bus_reachable(platform::Environment::current())) return nullptr;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    g_clear_error(&error);
    return bus;
}

Status post_toast(const NotificationRequest& request) {
    // Built before the bus is touched, so a malformed toast fails without any call.
    const auto message = ToastMessage::from(request);
    if (!message) return fail(message.error());

    GDBusConnection* bus = session_bus_if_reachable();
    if (bus == nullptr) return fail("no-notifier");
    GError* error = nullptr;
    // This call and Notify each have their own 5000 ms limit, so together they can hold the caller
    // for about 10 seconds.
    GVariant* caps = g_dbus_connection_call_sync(
        bus, kNotificationsName, kNotificationsPath, kNotificationsInterface, "GetCapabilities",
        nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, timeout_ms(), nullptr, &error);
    if (caps == nullptr) {
        g_clear_error(&error);
        g_object_unref(bus);
        return fail("no-notifier");
    }
    const bool markup = ToastMessage::renders_body_markup(caps);
    g_variant_unref(caps);

    // The call takes over the floating parameters, so they are not released here.
    GVariant* id = g_dbus_connection_call_sync(
        bus, kNotificationsName, kNotificationsPath, kNotificationsInterface, "Notify",
        message->notify_parameters(markup), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        timeout_ms(), nullptr, &error);
    // Released before the result is looked at, so success and refusal both give the reference
    // back.
    g_object_unref(bus);
    if (id == nullptr) {
        g_clear_error(&error);
        return fail("refused");
    }
    g_variant_unref(id);
    return {};
}

}  // namespace corvane::app
