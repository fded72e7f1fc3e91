/*
 * Turns a JSON request into cleaned texts, and those into a toast document whose launch attribute
 * carries an address for the viewer. parse_notification_request filters and caps the input,
 * toast_content settles the address and empties blank texts, and toast_xml joins the pieces.
 * Escaping happens only in that last step, so the structures in between hold plain text and must
 * not be given escaped text. No state is kept between calls.
 */
#include "app/notification.h"

#include "common/text.h"
#include "url/form_urlencoded.h"
#include "app/place.h"

namespace corvane::app {

namespace {

constexpr std::string_view kLaunchBase = "corvane://open";
// Ends inside the launch attribute, just after its opening quote; kToastBinding starts with the
// closing one, so only the escaped address may come between them.
constexpr std::string_view kToastHead = "<toast activationType=\"protocol\" launch=\"";
constexpr std::string_view kToastBinding = "\"><visual><binding template=\"ToastGeneric\">";
constexpr std::string_view kToastTail = "</binding></visual></toast>";

std::string unless_blank(const std::string& text) {
    return text::is_blank(text) ? std::string() : text;
}

void append_text_element(std::string& xml, std::string_view text) {
    if (text::is_blank(text)) return;
    xml += "<text>";
    xml += escape_xml(text);
    xml += "</text>";
}

}  // namespace

std::string read_notification_text(const Json& value, std::string_view member,
                                   std::size_t limit) {
    const std::optional<std::string> raw = json::string_member(value, member);
    if (!raw) return {};
    std::string out;
    std::size_t kept = 0;
    std::size_t pos = 0;
    // The limit counts characters kept, neither bytes nor dropped controls: with a limit of 2, the
    // characters a, U+0001, b, c give "ab".
    while (kept < limit && pos < raw->size()) {
        const char32_t c = text::decode_next(*raw, pos);
        if (c != U'\n' && text::is_control(c)) continue;
        text::append_utf8(out, c);
        ++kept;
    }
    return out;
}

std::optional<NotificationRequest> parse_notification_request(const Json& value) {
    NotificationRequest request;
    request.title = read_notification_text(value, "title", kNotificationTitleLimit);
    // Tested after cleaning, so a title made up only of dropped control characters is refused too.
    if (text::is_blank(request.title)) return std::nullopt;
    request.subtitle = read_notification_text(value, "subtitle", kNotificationSubtitleLimit);
    request.body = read_notification_text(value, "body", kNotificationBodyLimit);
    const std::string place = read_notification_text(value, "place", kNotificationPlaceLimit);
    // A place that fails validation leaves the field empty; the request itself still stands.
    if (!place.empty()) request.place = app::validate_place(place);
    request.background_only = json::bool_member(value, "background_only").value_or(false);
    return request;
}

std::string escape_xml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // One pass over the input, so the entities written are not escaped again, while an "&lt;"
    // already in the text becomes "&amp;lt;". Going byte by byte is fine for UTF-8, whose
    // multibyte sequences contain no ASCII bytes.
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c; break;
        }
    }
    return out;
}

std::string toast_launch_address(const NotificationRequest& request) {
    std::string address(kLaunchBase);
    if (!request.place) return address;
    // Checked again because a request can also be filled in without the parser; an invalid place
    // falls back to the bare address.
    const std::optional<std::string> place = app::validate_place(*request.place);
    if (!place) return address;
    address += '?';
    // Encoding keeps characters such as & (written %26) from splitting the query.
    address += url::serialize_form_urlencoded({{"place", *place}});
    return address;
}

ToastContent toast_content(const NotificationRequest& request) {
    return ToastContent{
        .launch_address = toast_launch_address(request),
        .title = unless_blank(request.title),
        .subtitle = unless_blank(request.subtitle),
        .body = unless_blank(request.body),
    };
}

std::string toast_xml(const ToastContent& content) {
    std::string xml(kToastHead);
    xml += escape_xml(content.launch_address);
    xml += kToastBinding;
    append_text_element(xml, content.title);
    append_text_element(xml, content.subtitle);
    append_text_element(xml, content.body);
    xml += kToastTail;
    return xml;
}

std::string toast_xml(const NotificationRequest& request) {
    return toast_xml(toast_content(request));
}

}  // namespace corvane::app
