#pragma once
// One HTTP exchange with the viewer on the loopback address, over libcurl.
//
// The requests carry the viewer's cookie and the desktop's own tokens, so
// the client is strict: it talks to http://127.0.0.1 only, never through a
// proxy (whatever the environment names), never follows a redirect (a 3xx is
// just a status), caps the answer body, and bounds the whole exchange by the
// request's time limit. Each call builds its own connection.
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "url/url.h"

namespace corvane::viewer {

// Answer bodies larger than this are unreadable answers.
inline constexpr std::size_t kHttpBodyCap = std::size_t{1} << 20;

struct HttpRequest {
    std::string method = "GET";
    url::Url url;  // http://127.0.0.1:<port>/<path>[?<query>]; the fragment is not sent
    std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
    std::optional<std::string> body;                           // sent as is, with its length
    std::chrono::milliseconds time_limit{10000};               // for the whole exchange
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

enum class HttpFailure {
    Setup,       // the client could not be built
    Refused,     // the request was not sent: not a loopback address, or a header it cannot carry
    NoAnswer,    // no connection, nothing sent, or no status before the time limit
    Unreadable,  // a status came, but the body did not arrive whole within the limit and the cap
};

struct HttpError {
    HttpFailure kind = HttpFailure::NoAnswer;
    std::string detail;  // for diagnostics; holds nothing of the request's headers
};

// Sends the request and reads the whole answer.
std::expected<HttpResponse, HttpError> http_exchange(const HttpRequest& request);

}  // namespace corvane::viewer
