/*
 * Turns a quit question for the viewer into one HTTP exchange, and the outcome into JSON or an
 * error text. call_viewer_quit_api builds the request through quit_api_request, sends it and
 * parses the body; the predicates at the end read the JSON it returns. Whether work ids are given
 * decides the path, the method and the body together.
 */
#include "viewer/quit_api.h"

#include "url/form_urlencoded.h"
#include "url/origin.h"

namespace corvane::viewer {

namespace {

// A cookie value ends at ";" or ","; white space and control characters
// would change or end the header line.
bool fits_cookie(std::string_view token) {
    // Unsigned, so that bytes from 0x80 up do not turn negative where char is signed and fail the
    // test against 0x20.
    for (const unsigned char c : token) {
        if (c < 0x20 || c == 0x7f || c == ' ' || c == ';' || c == ',') return false;
    }
    return true;
}

}  // namespace

Result<HttpRequest> quit_api_request(const std::optional<std::vector<std::string>>& work_ids,
                                     std::chrono::milliseconds limit,
                                     std::string_view desktop_token, const url::Url& viewer) {
    const auto token = url::QueryPairs::from_url(viewer).get("token");
    if (!token || !fits_cookie(*token)) return fail(std::string(kQuitAuthorizationUnavailable));

    HttpRequest request;
    // The copy keeps the viewer's scheme, host and port; clearing the query below keeps the token
    // out of the request's address.
    request.url = viewer;
    request.url.path = std::vector<std::string>{"api", "desktop-quit",
                                                work_ids ? "prepare" : "status"};
    request.url.query.reset();
    request.url.fragment.reset();
    request.time_limit = limit;
    // An empty list still counts as given: it posts {"work_ids":[]} to the prepare path.
    if (work_ids) {
        request.method = "POST";
        request.body = json::dump(Json{{"work_ids", *work_ids}});
    }
    // This assigns the whole list, so content-type has to be appended after it.
    request.headers = {
        {"origin", url::serialize(url::origin(viewer))},
        {"cookie", "corvane_history=" + *token},
        {"x-corvane-desktop-quit", std::string(desktop_token)},
    };
    if (work_ids) request.headers.emplace_back("content-type", "application/json");
    return request;
}

Result<Json> call_viewer_quit_api(const std::optional<std::vector<std::string>>& work_ids,
                                  std::chrono::milliseconds limit, std::string_view desktop_token,
                                  const url::Url& viewer) {
    auto request = quit_api_request(work_ids, limit, desktop_token, viewer);
    if (!request) return fail(request.error());
    auto response = http_exchange(*request);
    if (!response) {
        switch (response.error().kind) {
            case HttpFailure::Setup:
                return fail(response.error().detail);
            case HttpFailure::Unreadable:
                return fail(std::string(kQuitUnreadable));
            case HttpFailure::Refused:
            case HttpFailure::NoAnswer:
                break;
        }
        return fail(std::string(kQuitNoAnswer));
    }
    // The body is parsed before the status is looked at: a 500 with an HTML page gives
    // kQuitUnreadable, a 500 with {"error":"busy"} gives "busy".
    auto answer = json::parse(response->body);
    if (!answer) return fail(std::string(kQuitUnreadable));
    if (response->status < 200 || response->status > 299) {
        if (auto error = json::string_member(*answer, "error")) return fail(std::move(*error));
        return fail(std::string(kQuitPrepareFailed));
    }
    return std::move(*answer);
}

bool status_is_idle(const Json& answer) {
    if (!answer.is_object()) return false;
    const auto work = answer.find("work");
    return work != answer.end() && work->is_array() && work->empty() &&
           json::u64_member(answer, "pending_requests") == std::uint64_t{0};
}

bool prepare_is_ready(const Json& answer) { return json::bool_member(answer, "ready") == true; }

bool prepare_keeps_work(const Json& answer) {
    const auto keeps = json::u64_member(answer, "keeps_work");
    return prepare_is_ready(answer) && keeps && *keeps != 0;
}

}  // namespace corvane::viewer
