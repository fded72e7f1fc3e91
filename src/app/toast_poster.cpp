#include "app/toast_poster.h"

#include <gio/gio.h>
#include <glib.h>
#include <libnotify/notify.h>

#include <cstdio>
#include <string>

#include "config/application.h"

namespace corvane::app {

namespace {

constexpr const char* kAppName = "Corvane";
constexpr const char* kDefaultAction = "default";
constexpr const char* kDefaultActionLabel = "Open";
constexpr const char* kLaunchHint = "x-corvane-launch";

// Checks the document with GLib's markup parser; no callbacks are needed, the
// parser itself refuses unbalanced elements, bad attributes and bad entities.
bool is_well_formed_xml(const std::string& xml) {
    static const GMarkupParser parser{};
    GMarkupParseContext* context =
        g_markup_parse_context_new(&parser, static_cast<GMarkupParseFlags>(0), nullptr, nullptr);
    GError* error = nullptr;
    const bool ok =
        g_markup_parse_context_parse(context, xml.data(), static_cast<gssize>(xml.size()),
                                     &error) &&
        g_markup_parse_context_end_parse(context, &error);
    g_clear_error(&error);
    g_markup_parse_context_free(context);
    return ok;
}

// True when libnotify is ready and a notification server answers on the bus.
bool notifier_available() {
    if (!notify_is_initted() && !notify_init(kAppName)) return false;
    char* name = nullptr;
    char* vendor = nullptr;
    char* version = nullptr;
    char* spec_version = nullptr;
    const bool ok = notify_get_server_info(&name, &vendor, &version, &spec_version);
    g_free(name);
    g_free(vendor);
    g_free(version);
    g_free(spec_version);
    return ok;
}

// Servers without this capability show the body as it is, tags and entities
// included, so the body is escaped only for servers that render markup.
bool server_renders_body_markup() {
    GList* caps = notify_get_server_caps();
    bool found = false;
    for (GList* item = caps; item != nullptr; item = item->next) {
        if (g_strcmp0(static_cast<const char*>(item->data), "body-markup") == 0) found = true;
    }
    g_list_free_full(caps, g_free);
    return found;
}

std::string markup_escaped(const std::string& text) {
    gchar* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
    std::string out(escaped);
    g_free(escaped);
    return out;
}

std::string notification_body(const ToastContent& content, bool markup) {
    std::string body;
    for (const std::string* part : {&content.subtitle, &content.body}) {
        if (part->empty()) continue;
        if (!body.empty()) body += '\n';
        body += markup ? markup_escaped(*part) : *part;
    }
    return body;
}

// Runs when the person activates the notification; libnotify delivers this
// only while the process runs a GLib main loop.
void open_launch_address(NotifyNotification*, char*, gpointer data) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(static_cast<const char*>(data), nullptr, &error)) {
        std::fprintf(stderr, "[corvane-desktop] a notification link could not be opened: %s\n",
                     error != nullptr ? error->message : "unknown error");
        g_clear_error(&error);
    }
}

// Keeps the notification alive, and with it its action, until the server
// closes it.
void release_when_closed(NotifyNotification* notification) {
    g_signal_connect(notification, "closed", G_CALLBACK(+[](NotifyNotification* closed, gpointer) {
                         g_object_unref(closed);
                     }),
                     nullptr);
}

}  // namespace

Status post_toast(const NotificationRequest& request) {
    const ToastContent content = toast_content(request);
    if (!is_well_formed_xml(toast_xml(content))) return fail("invalid-xml");

    if (!notifier_available()) return fail("no-notifier");

    const std::string body = notification_body(content, server_renders_body_markup());
    NotifyNotification* notification = notify_notification_new(
        content.title.c_str(), body.empty() ? nullptr : body.c_str(), nullptr);
    if (notification == nullptr) return fail("no-toast");

    const std::string app_id(config::kIdentifier);
    notify_notification_set_hint_string(notification, "desktop-entry", app_id.c_str());
    notify_notification_set_hint_string(notification, kLaunchHint,
                                        content.launch_address.c_str());
    notify_notification_add_action(notification, kDefaultAction, kDefaultActionLabel,
                                   open_launch_address, g_strdup(content.launch_address.c_str()),
                                   g_free);

    GError* error = nullptr;
    if (!notify_notification_show(notification, &error)) {
        g_clear_error(&error);
        g_object_unref(notification);
        return fail("refused");
    }
    release_when_closed(notification);
    return {};
}

}  // namespace corvane::app
