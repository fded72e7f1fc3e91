/*
 * Reduces a list of links to one target, a place or a session, and shows it in window `main`.
 * Links come in through the plug-in's event, while a second start and a notification click pass
 * their arguments to the plug-in first. The functions that read links touch no app state;
 * open_place and open_session do, taking the lock on app::ViewerState only for its fields and
 * releasing it before they call the window.
 */
#include "shell/deep_links.h"

#include <utility>

#include "common/json.h"
#include "common/text.h"
#include "framework/plugins/deep_link.h"
#include "app/state.h"
#include "shell/caller.h"
#include "shell/menubar.h"
#include "url/form_urlencoded.h"
#include "viewer/navigation.h"
#include "app/place.h"
#include "viewer/status.h"

namespace corvane::shell {

namespace {

// Decoded query values are read as UTF-8, with U+FFFD for bytes that are not.
std::string utf8_lossy(std::string_view bytes) {
    if (text::is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    // The loop ends because decode_next moves pos forward, also past bytes that are not valid.
    std::size_t pos = 0;
    while (pos < bytes.size()) text::append_utf8(out, text::decode_next(bytes, pos));
    return out;
}

bool is_deep_link(const url::Url& link) {
    if (link.scheme != "corvane" || link.host != "open" || link.fragment) return false;
    const auto* segments = std::get_if<std::vector<std::string>>(&link.path);
    if (!segments) return false;
    return segments->empty() || (segments->size() == 1 && segments->front().empty());
}

// The value of the only pair named `name`; none when there is no such pair or more than one.
std::optional<std::string> only_value(const url::Url& link, std::string_view name) {
    // The link's shape is checked here, so link_place and link_session need no check of their own.
    if (!is_deep_link(link)) return std::nullopt;
    const auto values = url::QueryPairs::from_url(link).get_all(name);
    if (values.size() != 1) return std::nullopt;
    return utf8_lossy(values.front());
}

// A missing window or an unreadable address counts as not showing the viewer, which makes
// open_place keep the place for later.
bool shows_viewer_origin(const fw::App& app, const url::Url& viewer) {
    const auto main = app.webview("main");
    if (!main) return false;
    const auto shown = main->url();
    return shown && at_viewer_origin(*shown, viewer);
}

// A place: at once through menubar_open when window `main` shows the viewer's
// origin, otherwise kept for the next navigation.
void open_place(const fw::App& app, const std::string& place) {
    const auto viewer = clone_viewer_state(app);
    // When menubar_open fails, control falls through and the place is kept instead of being lost.
    if (viewer && shows_viewer_origin(app, *viewer) && menubar_open(app, place)) return;
    if (const auto state = app.state<app::ViewerState>()) {
        auto fields = state->fields.lock();
        // Only one place is kept, so a later link replaces an earlier one. With a broken lock
        // nothing is stored, but the window still comes forward.
        if (!fields.broken()) fields->pending_place = place;
    }
    viewer::focus_main_window(app);
}

// A session: stored, and applied at once when the viewer page can be shown.
void open_session(const fw::App& app, const std::string& session) {
    std::optional<url::Url> viewer;
    if (const auto state = app.state<app::ViewerState>()) {
        auto fields = state->fields.lock();
        if (!fields.broken()) {
            // Stored even when the splash page has not loaded yet. The viewer's address is copied
            // out only after that, and an empty copy means no navigation now.
            fields->session = session;
            if (fields->shell_loaded) viewer = fields->viewer_url;
        }
    }
    // The lock is released before the framework is asked for anything.
    const auto main = viewer ? app.webview("main") : std::nullopt;
    if (main) {
        const auto done = main->navigate(viewer::set_session_query(*viewer, session));
        // A failed navigation is shown as a viewer status; the stored session stays.
        if (!done) {
            viewer::push_viewer_status(app, "could not open the linked session: " + done.error(),
                                       true);
        }
    }
    viewer::focus_main_window(app);
}

}  // namespace

bool is_valid_session(std::string_view session) {
    // The limit counts bytes, not characters: 200 characters of three bytes each make 600 and are
    // refused.
    if (session.empty() || session.size() > kMaxSessionBytes) return false;
    if (!text::is_valid_utf8(session)) return false;
    std::size_t pos = 0;
    while (pos < session.size()) {
        const char32_t c = text::decode_next(session, pos);
        if (text::is_control(c) || text::is_white_space(c) || c == U'/' || c == U'\\' ||
            c == U'?' || c == U'#') {
            return false;
        }
    }
    return true;
}

std::optional<std::string> link_place(const url::Url& link) {
    const auto value = only_value(link, "place");
    if (!value) return std::nullopt;
    return app::validate_place(*value);
}

std::optional<std::string> link_session(const url::Url& link) {
    auto value = only_value(link, "session");
    if (!value || !is_valid_session(*value)) return std::nullopt;
    return value;
}

// Each valid link overwrites the one before it. For session=a, place=p, place=q the result is
// place q, and the sessions are never looked at.
LinkedTarget choose_linked_target(const std::vector<url::Url>& links) {
    LinkedTarget target;
    for (const auto& link : links) {
        if (auto place = link_place(link)) target.place = std::move(place);
    }
    if (target.place) return target;
    for (const auto& link : links) {
        if (auto session = link_session(link)) target.session = std::move(session);
    }
    return target;
}

// One item that is no string or does not parse drops the whole list, unlike the text overload of
// open_deep_link_urls, which skips only the bad text.
std::optional<std::vector<url::Url>> deep_link_event_links(std::string_view payload) {
    const auto value = json::parse(payload);
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<url::Url> links;
    links.reserve(value->size());
    for (const auto& item : *value) {
        if (!item.is_string()) return std::nullopt;
        auto link = url::parse(item.get_ref<const std::string&>());
        if (!link) return std::nullopt;
        links.push_back(std::move(*link));
    }
    return links;
}

void open_deep_link_urls(const fw::App& app, const std::vector<url::Url>& links) {
    // When no link carries a valid target, nothing happens and the window is not brought forward.
    const LinkedTarget target = choose_linked_target(links);
    if (target.place) {
        open_place(app, *target.place);
    } else if (target.session) {
        open_session(app, *target.session);
    }
}

void open_deep_link_urls(const fw::App& app, const std::vector<std::string>& links) {
    std::vector<url::Url> parsed;
    for (const auto& text : links) {
        if (auto link = url::parse(text)) parsed.push_back(std::move(*link));
    }
    open_deep_link_urls(app, parsed);
}

void handle_deep_link_event(const fw::App& app, const fw::Event& event) {
    if (const auto links = deep_link_event_links(event.payload)) open_deep_link_urls(app, *links);
}

void handle_second_instance(fw::App& app, const std::vector<std::string>& args,
                            const std::filesystem::path&) {
    // The plug-in's result is ignored because the window comes forward with or without a link.
    if (const auto deep_links = app.plugin<fw::DeepLinkPlugin>()) {
        (void)deep_links->handle_command_line(args);
    }
    viewer::focus_main_window(app);
}

void open_notification_link(fw::App& app, const std::string& launch_address) {
    const auto& command_line = app.command_line();
    // An empty program name still fills the first position, so the launch address stays the first
    // real argument.
    const std::string program = command_line.empty() ? std::string() : command_line.front();
    handle_second_instance(app, {program, launch_address}, {});
}

}  // namespace corvane::shell
