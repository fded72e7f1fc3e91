#include "viewer/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

namespace corvane::viewer {

namespace {

constexpr std::string_view kLoopbackHost = "127.0.0.1";

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::unexpected<HttpError> failure(HttpFailure kind, std::string detail) {
    return std::unexpected(HttpError{kind, std::move(detail)});
}

bool is_token_char(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// A header name is an HTTP token; a value holds no control character but tab
// (a line feed would end the header line early, the others no field may hold).
bool header_fits(std::string_view name, std::string_view value) {
    if (name.empty()) return false;
    for (const unsigned char c : name) {
        if (!is_token_char(c)) return false;
    }
    return std::ranges::none_of(value, [](unsigned char c) {
        return (c < 0x20 && c != '\t') || c == 0x7f;
    });
}

struct Sink {
    std::string body;
    bool over_cap = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t bytes = size * count;
    if (bytes > kHttpBodyCap - sink->body.size()) {
        sink->over_cap = true;
        return 0;  // ends the transfer with a write error
    }
    sink->body.append(data, bytes);
    return bytes;
}

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

struct HttpClient::Handle {
    std::unique_ptr<CURL, EasyDeleter> easy;
};

HttpClient::HttpClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::expected<HttpClient, HttpError> HttpClient::make() {
    init_curl_once();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return failure(HttpFailure::Setup, "the HTTP client could not be built");
    return HttpClient(std::make_unique<Handle>(Handle{std::move(easy)}));
}

std::expected<HttpResponse, HttpError> http_exchange(const HttpRequest& request) {
    auto client = HttpClient::make();
    if (!client) return std::unexpected(std::move(client.error()));
    return client->exchange(request);
}

std::expected<HttpResponse, HttpError> HttpClient::exchange(const HttpRequest& request) {
    const url::Url& target = request.url;
    if (target.scheme != "http" || target.host != kLoopbackHost || !target.username.empty() ||
        !target.password.empty()) {
        return failure(HttpFailure::Refused, "only http://127.0.0.1 is reached");
    }
    for (const auto& [name, value] : request.headers) {
        if (!header_fits(name, value)) {
            return failure(HttpFailure::Refused, "the header " + name + " cannot be sent");
        }
    }
    if (request.method.empty() || !header_fits(request.method, "")) {
        return failure(HttpFailure::Refused, "the method cannot be sent");
    }

    // The options of the last exchange go; its connection stays for reuse.
    CURL* handle = handle_->easy.get();
    curl_easy_reset(handle);

    // "Expect:" keeps curl from holding a body back for a "100 Continue".
    std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, "Expect:"));
    if (!headers) return failure(HttpFailure::Setup, "the HTTP client could not be built");
    for (const auto& [name, value] : request.headers) {
        // "name;" is curl's way to send a header whose value is empty.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        // Appending to a list that has a head keeps that head.
        if (!curl_slist_append(headers.get(), line.c_str())) {
            return failure(HttpFailure::Setup, "the HTTP client could not be built");
        }
    }

    // curl would label a body as a form unless the request names its type.
    const bool typed = std::ranges::any_of(request.headers, [](const auto& header) {
        return curl_strequal(header.first.c_str(), "content-type") != 0;
    });
    if (!(request.method == "GET" && !request.body) && !typed &&
        !curl_slist_append(headers.get(), "Content-Type:")) {
        return failure(HttpFailure::Setup, "the HTTP client could not be built");
    }

    const std::string address = url::href(target, /*exclude_fragment=*/true);
    const long limit_ms = static_cast<long>(std::max<std::int64_t>(1, request.time_limit.count()));
    Sink sink;

    bool set = curl_easy_setopt(handle, CURLOPT_URL, address.c_str()) == CURLE_OK &&
               curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http") == CURLE_OK &&
               // No proxy, whatever http_proxy, all_proxy and the like say.
               curl_easy_setopt(handle, CURLOPT_PROXY, "") == CURLE_OK &&
               curl_easy_setopt(handle, CURLOPT_NOPROXY, "*") == CURLE_OK &&
               curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
               curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
               curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, limit_ms) == CURLE_OK &&
               curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1) ==
                   CURLE_OK &&
               curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
               curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect) == CURLE_OK &&
               curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
    if (request.method == "GET" && !request.body) {
        set = set && curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    } else {
        const std::string& body = request.body ? *request.body : std::string();
        set = set &&
              curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                               static_cast<curl_off_t>(body.size())) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, body.c_str()) == CURLE_OK;
        if (request.method != "POST") {
            set = set && curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST,
                                          request.method.c_str()) == CURLE_OK;
        }
    }
    if (!set) return failure(HttpFailure::Setup, "the HTTP client could not be built");

    const CURLcode done = curl_easy_perform(handle);
    // The header list and the sink end with this call; the handle keeps no pointer to them.
    (void)curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    (void)curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
    long status = 0;
    (void)curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (done != CURLE_OK) {
        std::string detail = curl_easy_strerror(done);
        if (sink.over_cap) detail = "the answer is larger than 1 MiB";
        // A status line that came before the failure makes it a broken answer.
        return failure(status > 0 ? HttpFailure::Unreadable : HttpFailure::NoAnswer,
                       std::move(detail));
    }
    return HttpResponse{status, std::move(sink.body)};
}

}  // namespace corvane::viewer
