#pragma once
// A small HTTP/1.1 server on a loopback address for the GTK tests: it serves
// fixed pages by path and records every request it gets. It runs on a
// thread of its own from construction to destruction.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::test {

struct Reply {
    std::string content_type = "text/html; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // extra response headers
    int status = 200;
    // A reply still under way while the test acts: nothing is sent until the
    // server is released; or, with `early`, the head and `early` at once and
    // `body` on release (without a length: the body ends with the connection).
    bool held = false;
    std::string early = {};
};

// A reply that waits for the server's release (see Reply::held).
inline Reply held(std::string content_type, std::string body, std::string early = {}) {
    Reply reply;
    reply.content_type = std::move(content_type);
    reply.body = std::move(body);
    reply.held = true;
    reply.early = std::move(early);
    return reply;
}

inline Reply html(std::string body) {
    Reply reply;
    reply.body = std::move(body);
    return reply;
}

inline Reply typed(std::string content_type, std::string body,
                   std::vector<std::pair<std::string, std::string>> headers = {}) {
    return Reply{std::move(content_type), std::move(body), std::move(headers)};
}

struct SeenRequest {
    std::string method;
    std::string target;                          // path and query, as sent
    std::map<std::string, std::string> headers;  // names in lower case
};

class LoopbackServer {
public:
    // Listens on `host` ("127.0.0.1", "127.0.0.2"...) at a free port.
    explicit LoopbackServer(std::string host = "127.0.0.1");
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Serves `reply` at `path` (the query is not part of the match); other
    // paths answer 404.
    void route(std::string path, Reply reply);
    // "http://<host>:<port><path>"
    [[nodiscard]] std::string url(std::string_view path) const;
    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] std::vector<SeenRequest> requests() const;
    // Lets the held replies that wait now go on; later ones wait for the next release.
    void release();

private:
    void serve();
    void answer(int client);

    std::string host_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::string, Reply> routes_;
    std::vector<SeenRequest> requests_;
    std::condition_variable released_;
    unsigned releases_ = 0;
    std::thread thread_;
    std::vector<std::thread> clients_;  // the serving thread's only
};

// A loopback port that nothing listens on (bound, then closed).
std::uint16_t closed_port();

}  // namespace corvane::test
