#pragma once
// One HTTP exchange with the viewer on the loopback address, over libsoup.
//
// The requests carry the viewer's cookie and the desktop's own tokens, so
// the client is strict: it talks to http://127.0.0.1 only, never through a
// proxy (whatever the environment names), never follows a redirect (a 3xx is
// just a status), caps the answer body, and bounds the whole exchange by the
// request's time limit. An HttpClient keeps one session (and so its
// connection) for several exchanges; http_exchange builds one per call.
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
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
    std::vector<std::pair<std::string, std::string>> headers;  // sent as given, repeats in order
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
                 // (a control character other than tab, or DEL)
    NoAnswer,    // no connection, nothing sent, or no status before the time limit
    Unreadable,  // a status came, but the body did not arrive whole within the limit and the cap
};

struct HttpError {
    HttpFailure kind = HttpFailure::NoAnswer;
    std::string detail;  // for diagnostics; holds nothing of the request's headers
};

// One client for a run of exchanges that belong together; it is used from
// one thread at a time.
class HttpClient {
public:
    // Fails with HttpFailure::Setup and the client's own text.
    static std::expected<HttpClient, HttpError> make();

    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    // Sends the request and reads the whole answer.
    std::expected<HttpResponse, HttpError> exchange(const HttpRequest& request);

private:
    struct Handle;
    explicit HttpClient(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

// Sends the request on a client of its own and reads the whole answer.
std::expected<HttpResponse, HttpError> http_exchange(const HttpRequest& request);

}  // namespace corvane::viewer
