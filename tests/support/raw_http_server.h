#pragma once
// A scripted HTTP server on 127.0.0.1 for client tests: it keeps each
// request exactly as it arrived (request line, headers in order, body) and
// answers with the raw bytes the test gives, or with part of them and then
// silence. It runs on a thread of its own until it is destroyed.
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/fd.h"

namespace corvane::test {

struct RawRequest {
    std::string request_line;                                  // "GET /path HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
    std::string body;
};

struct RawReply {
    std::string bytes;      // written as they are
    bool then_hang = false;  // keep the connection open, silent, after the bytes
};

// "HTTP/1.1 <status> X\r\nContent-Type: ...\r\nContent-Length: n\r\n<extra>\r\n<body>"
RawReply http_reply(int status, std::string body, std::string content_type = "application/json",
                    std::string extra_headers = "");

class RawHttpServer {
public:
    explicit RawHttpServer(RawReply reply);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] std::vector<RawRequest> requests() const;

private:
    void serve();
    void answer(platform::UniqueFd client);

    RawReply reply_;
    platform::UniqueFd listener_;
    platform::UniqueFd wake_read_, wake_write_;  // written when the server stops
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<RawRequest> requests_;
    std::thread thread_;
};

}  // namespace corvane::test
