#include "viewer/http_client.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>

namespace corvane::viewer {

namespace {

constexpr std::string_view kLoopbackHost = "127.0.0.1";
constexpr gsize kReadChunk = 64 * 1024;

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

template <typename T>
struct Unref {
    void operator()(T* object) const { g_object_unref(object); }
};
template <typename T>
using Owned = std::unique_ptr<T, Unref<T>>;

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using OwnedError = std::unique_ptr<GError, ErrorFree>;

// Makes the client's own context the thread's default while it lives, so
// that the session and its operations belong to it and to nothing else.
class ContextTurn {
public:
    explicit ContextTurn(GMainContext* context) : context_(context) {
        g_main_context_push_thread_default(context_);
    }
    ~ContextTurn() { g_main_context_pop_thread_default(context_); }
    ContextTurn(const ContextTurn&) = delete;
    ContextTurn& operator=(const ContextTurn&) = delete;

private:
    GMainContext* context_;
};

// One asynchronous step of an exchange, run on the client's context until
// its callback has come.
struct Step {
    bool done = false;
    GAsyncResult* result = nullptr;

    static void finish(GObject*, GAsyncResult* result, gpointer user) {
        auto* step = static_cast<Step*>(user);
        step->result = G_ASYNC_RESULT(g_object_ref(result));
        step->done = true;
    }
    void wait(GMainContext* context) const {
        while (!done) g_main_context_iteration(context, TRUE);
    }
    ~Step() {
        if (result) g_object_unref(result);
    }
};

// Cancels the exchange when its time limit has passed.
class Deadline {
public:
    Deadline(GMainContext* context, std::chrono::milliseconds limit)
        : cancellable_(g_cancellable_new()) {
        const auto ms = std::max<std::int64_t>(1, limit.count());
        source_ = g_timeout_source_new(static_cast<guint>(std::min<std::int64_t>(ms, G_MAXUINT)));
        g_source_set_callback(
            source_,
            [](gpointer user) -> gboolean {
                g_cancellable_cancel(G_CANCELLABLE(user));
                return G_SOURCE_REMOVE;
            },
            cancellable_.get(), nullptr);
        g_source_attach(source_, context);
    }
    ~Deadline() {
        g_source_destroy(source_);
        g_source_unref(source_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* cancellable() const { return cancellable_.get(); }
    bool passed() const { return g_cancellable_is_cancelled(cancellable_.get()); }

private:
    Owned<GCancellable> cancellable_;
    GSource* source_;
};

std::string error_text(const GError* error, const Deadline& deadline) {
    if (deadline.passed()) return "the time limit passed";
    return error ? error->message : "the exchange failed";
}

}  // namespace

struct HttpClient::Handle {
    GMainContext* context = nullptr;
    SoupSession* session = nullptr;

    Handle() : context(g_main_context_new()) {
        ContextTurn turn(context);
        session = soup_session_new();
        // No proxy, whatever http_proxy, all_proxy and the like say; no TLS,
        // so no TLS backend is loaded; no content decoding, so the answer
        // is the body as sent and no Accept-Encoding goes out.
        soup_session_set_proxy_resolver(session, nullptr);
        soup_session_set_tls_database(session, nullptr);
        soup_session_remove_feature_by_type(session, SOUP_TYPE_CONTENT_DECODER);
    }
    ~Handle() {
        {
            ContextTurn turn(context);
            g_object_unref(session);
            // Whatever the session left for its context to run (closing
            // its connections) runs now, on the context it was made for.
            while (g_main_context_iteration(context, FALSE)) {
            }
        }
        g_main_context_unref(context);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

HttpClient::HttpClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::expected<HttpClient, HttpError> HttpClient::make() {
    auto handle = std::make_unique<Handle>();
    if (!handle->session) return failure(HttpFailure::Setup, "the HTTP client could not be built");
    return HttpClient(std::move(handle));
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

    GMainContext* context = handle_->context;
    ContextTurn turn(context);

    const std::string address = url::href(target, /*exclude_fragment=*/true);
    Owned<SoupMessage> message(soup_message_new(request.method.c_str(), address.c_str()));
    if (!message) return failure(HttpFailure::Setup, "the HTTP client could not be built");
    // IDEMPOTENT lets a POST go over the kept connection too; a request that
    // meets a kept connection the viewer has just closed is sent again on a
    // new one, which every request to the viewer bears.
    soup_message_add_flags(message.get(), static_cast<SoupMessageFlags>(SOUP_MESSAGE_NO_REDIRECT |
                                                                        SOUP_MESSAGE_IDEMPOTENT));
    SoupMessageHeaders* headers = soup_message_get_request_headers(message.get());
    for (const auto& [name, value] : request.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    if (request.body || request.method != "GET") {
        const std::string& body = request.body ? *request.body : std::string();
        GBytes* bytes = g_bytes_new(body.data(), body.size());
        // No type of its own: the request's headers name it, or nothing does.
        soup_message_set_request_body_from_bytes(message.get(), nullptr, bytes);
        g_bytes_unref(bytes);
    }

    const Deadline deadline(context, request.time_limit);
    Owned<GInputStream> stream;
    {
        Step sent;
        soup_session_send_async(handle_->session, message.get(), G_PRIORITY_DEFAULT,
                                deadline.cancellable(), &Step::finish, &sent);
        sent.wait(context);
        GError* raw = nullptr;
        stream.reset(soup_session_send_finish(handle_->session, sent.result, &raw));
        const OwnedError error(raw);
        if (!stream) return failure(HttpFailure::NoAnswer, error_text(error.get(), deadline));
    }
    const auto status = static_cast<long>(soup_message_get_status(message.get()));

    std::string body;
    for (;;) {
        Step read;
        g_input_stream_read_bytes_async(stream.get(), kReadChunk, G_PRIORITY_DEFAULT,
                                        deadline.cancellable(), &Step::finish, &read);
        read.wait(context);
        GError* raw = nullptr;
        GBytes* chunk = g_input_stream_read_bytes_finish(stream.get(), read.result, &raw);
        const OwnedError error(raw);
        if (!chunk) {
            g_cancellable_cancel(deadline.cancellable());  // the connection is not kept
            return failure(HttpFailure::Unreadable, error_text(error.get(), deadline));
        }
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(chunk, &size));
        if (size > kHttpBodyCap - body.size()) {
            g_bytes_unref(chunk);
            g_cancellable_cancel(deadline.cancellable());
            return failure(HttpFailure::Unreadable, "the answer is larger than 1 MiB");
        }
        if (size == 0) {
            g_bytes_unref(chunk);
            break;
        }
        body.append(data, size);
        g_bytes_unref(chunk);
    }
    // The whole body was read, so closing hands the connection back for the
    // next exchange; the session does that on its context, so that runs first.
    (void)g_input_stream_close(stream.get(), nullptr, nullptr);
    stream.reset();
    message.reset();
    while (g_main_context_iteration(context, FALSE)) {
    }
    return HttpResponse{status, std::move(body)};
}

}  // namespace corvane::viewer
