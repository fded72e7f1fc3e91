#pragma once
// Deep links (corvane://open?place=... or ?session=...) and second instances.
//
// A deep link is an absolute URL of the scheme "corvane" whose host is
// exactly "open", whose path is empty or "/" and which has no fragment. Its
// query is read as form-urlencoded pairs: exactly one valid "place" pair
// carries a place, exactly one valid "session" pair carries a session.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/events.h"
#include "url/url.h"

namespace corvane::shell {

inline constexpr std::size_t kMaxSessionBytes = 512;

// 1 to 512 bytes with no control character, no Unicode white space and none
// of "/", "\", "?", "#".
bool is_valid_session(std::string_view session);

// The place a link carries (checked with app::validate_place), or none.
std::optional<std::string> link_place(const url::Url& link);
// The session a link carries, or none.
std::optional<std::string> link_session(const url::Url& link);

// What a list of links asks for: the place of the last link that carries
// one; only when no link carries a place, the session of the last link that
// carries one.
struct LinkedTarget {
    std::optional<std::string> place;
    std::optional<std::string> session;
    bool operator==(const LinkedTarget&) const = default;
};
LinkedTarget choose_linked_target(const std::vector<url::Url>& links);

// The links of a "deep-link://new-url" payload: a JSON array of strings that
// all parse as absolute URLs. Anything else gives none.
std::optional<std::vector<url::Url>> deep_link_event_links(std::string_view payload);

// The linked-session opener. A place opens at once through menubar_open when
// window `main` shows a page of the viewer's origin, else it waits in
// app::ViewerState for the next navigation; a session is stored and, once the
// splash page has loaded and the viewer address is known, window `main` is
// navigated to the viewer with it. Window `main` comes forward whenever some
// link was valid.
void open_deep_link_urls(const fw::App& app, const std::vector<url::Url>& links);
// The same for link texts; a text that does not parse is no deep link.
void open_deep_link_urls(const fw::App& app, const std::vector<std::string>& links);

// The deep-link plug-in's event "deep-link://new-url": a payload that is not
// a JSON array of URL texts is dropped whole.
void handle_deep_link_event(const fw::App& app, const fw::Event& event);

// A second start of the program handed its arguments (program path first)
// over: a single link of a configured scheme becomes the deep-link plug-in's
// current link and its event; window `main` comes forward in every case.
void handle_second_instance(fw::App& app, const std::vector<std::string>& args,
                            const std::filesystem::path& cwd);

// A click on one of the program's own notifications: its launch address is
// taken as a second start with that link as its only argument would be, with
// no round trip through the system's handler of the scheme.
void open_notification_link(fw::App& app, const std::string& launch_address);

}  // namespace corvane::shell
