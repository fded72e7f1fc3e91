/*
 * Serves one client at a time on a loopback port, records what it sent and gives each the same
 * scripted reply. The constructor opens the port and starts the thread, which accepts connections
 * and answers them in turn. Each wait for a socket also watches a wake pipe, to which the
 * destructor writes one byte before it joins. That byte is never read, so the pipe stays readable
 * and ends the later waits too.
 */
#include "support/raw_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <fcntl.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace corvane::test {

namespace {

// Waits until `fd` is readable; false when the server is stopping first.
bool wait_readable(int fd, int wake) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
    }
    // Stopping wins when both are ready. A hangup or error on `fd` counts as readable, and the
    // caller's next recv or accept then reports it.
    return (fds[1].revents & POLLIN) == 0;
}

std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// `extra_headers` must end each of its lines with CR LF, as it is inserted unchanged. An empty
// content type leaves that header out. The length is counted from the body: "no" gives
// Content-Length: 2.
RawReply http_reply(int status, std::string body, std::string content_type,
                    std::string extra_headers) {
    std::string bytes = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
    if (!content_type.empty()) bytes += "Content-Type: " + content_type + "\r\n";
    bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    bytes += extra_headers;
    bytes += "Connection: close\r\n\r\n";
    bytes += body;
    return RawReply{std::move(bytes), false};
}

RawHttpServer::RawHttpServer(RawReply reply) : reply_(std::move(reply)) {
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int pipe_fds[2];
    // The zeroed address asks for port 0, so the system picks a free port and getsockname() writes
    // it back. Listening starts before the constructor returns, so a client may connect at once.
    if (!listener_ || ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_.get(), 8) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("the test server cannot listen");
    }
    wake_read_.reset(pipe_fds[0]);
    wake_write_.reset(pipe_fds[1]);
    port_ = ntohs(address.sin_port);
    // Started last, because serve() uses the listener and the wake pipe set up above.
    thread_ = std::thread([this] { serve(); });
}

RawHttpServer::~RawHttpServer() {
    (void)!::write(wake_write_.get(), "x", 1);
    thread_.join();
}

std::vector<RawRequest> RawHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// While answer() runs, further clients wait in the listen queue; a reply that hangs holds them
// there until its client leaves.
void RawHttpServer::serve() {
    while (wait_readable(listener_.get(), wake_read_.get())) {
        platform::UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (client) answer(std::move(client));
    }
}

void RawHttpServer::answer(platform::UniqueFd client) {
    std::string data;
    std::size_t header_end = std::string::npos;
    std::size_t wanted = 0;
    char buffer[4096];
    // Reads up to the blank line first, then until the body is complete. With the headers ending
    // at 60 and a body of 5, that takes 60 + 4 + 5 = 69 bytes. A client that leaves earlier is not
    // recorded.
    while (header_end == std::string::npos || data.size() < header_end + 4 + wanted) {
        if (!wait_readable(client.get(), wake_read_.get())) return;
        const ssize_t got = ::recv(client.get(), buffer, sizeof buffer, 0);
        if (got <= 0) return;
        data.append(buffer, static_cast<std::size_t>(got));
        if (header_end == std::string::npos) {
            header_end = data.find("\r\n\r\n");
            if (header_end == std::string::npos) continue;
            const std::string head = lower(data.substr(0, header_end));
            // The CR LF in the search ties the match to the start of a line, so
            // `x-content-length:` does not count. The 17 skips those 2 characters and the 15 of
            // the name with its colon. Without the header the body is taken as empty.
            if (const auto at = head.find("\r\ncontent-length:"); at != std::string::npos) {
                wanted = std::strtoul(head.c_str() + at + 17, nullptr, 10);
            }
        }
    }

    RawRequest request;
    // The view stops before the blank line, so the last header has no CR LF after it: find() gives
    // npos, the rest is taken as the line, and the loop ends.
    std::string_view head(data.data(), header_end);
    auto line_end = head.find("\r\n");
    request.request_line = std::string(head.substr(0, line_end));
    while (line_end != std::string_view::npos) {
        head.remove_prefix(line_end + 2);
        line_end = head.find("\r\n");
        const auto line = head.substr(0, line_end);
        const auto colon = line.find(':');
        auto value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    request.body = data.substr(header_end + 4, wanted);
    {
        // Recorded before the reply goes out, so a client that has its reply can count on finding
        // the request in requests().
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
    }

    std::string_view rest = reply_.bytes;
    while (!rest.empty()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error result where SIGPIPE would end the test process.
        const ssize_t sent = ::send(client.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent <= 0) return;  // the client gave up
        rest.remove_prefix(static_cast<std::size_t>(sent));
    }
    // Silent until the client gives up or the server stops.
    while (reply_.then_hang && wait_readable(client.get(), wake_read_.get())) {
        // What the client still sends is read and dropped; left unread, it would make each
        // following wait return at once.
        if (::recv(client.get(), buffer, sizeof buffer, 0) <= 0) return;
    }
}

}  // namespace corvane::test
