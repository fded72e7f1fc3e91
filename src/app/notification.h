#pragma once
// Notification requests from the viewer, and the toast built from one: its
// texts, its launch address and its toast XML document.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace corvane::app {

// Character limits (Unicode scalar values) of the cleaned request texts.
inline constexpr std::size_t kNotificationTitleLimit = 200;
inline constexpr std::size_t kNotificationSubtitleLimit = 200;
inline constexpr std::size_t kNotificationBodyLimit = 600;
inline constexpr std::size_t kNotificationPlaceLimit = 2048;

struct NotificationRequest {
    std::string title;  // never blank in a parsed request; stored untrimmed
    std::string subtitle;
    std::string body;
    std::optional<std::string> place;  // a valid viewer place
    bool background_only = false;
};

// The member `member` of `value` as cleaned text: empty when `value` is not an
// object or the member is missing or not a string; otherwise its characters in
// order, without control characters other than the line feed, stopping once
// `limit` characters are kept.
std::string read_notification_text(const Json& value, std::string_view member, std::size_t limit);

// The request held by one JSON value; none when its cleaned title is blank
// (which includes every value that is not an object). Other members are ignored.
std::optional<NotificationRequest> parse_notification_request(const Json& value);

// Replaces & < > " ' by their XML entities.
std::string escape_xml(std::string_view text);

// "corvane://open", with the query "place=<form-encoded place>" when the
// request holds a valid place.
std::string toast_launch_address(const NotificationRequest& request);

// What a toast shows, built once per toast: the launch address and the
// request's texts, each left empty when it is blank (otherwise untrimmed).
struct ToastContent {
    std::string launch_address;
    std::string title;
    std::string subtitle;
    std::string body;
};

ToastContent toast_content(const NotificationRequest& request);

// The toast XML document: the escaped launch address and one <text> element,
// escaped and untrimmed, for each text of the content that is not blank; title,
// subtitle and body in this order.
std::string toast_xml(const ToastContent& content);
std::string toast_xml(const NotificationRequest& request);

}  // namespace corvane::app
