/*
 * Serves canned HTTP replies over IPv4 sockets, with one thread accepting connections and a
 * further thread answering each of them. An answering thread reads one request head, records it,
 * copies the matching reply under the mutex and sends it after letting go of the lock. Held
 * replies sleep on a condition variable until the release counter moves or the server stops.
 * Destruction sets the stop flag first, then joins the accepting thread before the answering ones.
 */
#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>

namespace corvane::test {

namespace {

// Bounds reading a request: a broken client must not hang the test run.
constexpr int kReadWaitMs = 10000;
constexpr std::size_t kMaxRequestBytes = 64 * 1024;

// Leaves the port at 0 in the address, so the kernel picks a free one, and reads the choice back
// with getsockname. The caller owns the returned descriptor.
int bound_socket(const std::string& host, std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot bind " + host);
    }
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    return fd;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

void send_all(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error here; a SIGPIPE would
        // end the whole test program.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

}  // namespace

LoopbackServer::LoopbackServer(std::string host) : host_(std::move(host)) {
    listener_ = bound_socket(host_, port_);
    ::listen(listener_, 16);
    thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
    {
        // Changing the flag under the mutex keeps a held reply from missing the wake-up between
        // testing its condition and falling asleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    released_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    // Joined before clients_ is walked, since the serving thread may still be adding to it.
    thread_.join();
    ::close(listener_);
    for (auto& client : clients_) client.join();
}

void LoopbackServer::route(std::string path, Reply reply) {
    std::lock_guard lock(mutex_);
    routes_[std::move(path)] = std::move(reply);
}

std::string LoopbackServer::url(std::string_view path) const {
    return "http://" + host_ + ":" + std::to_string(port_) + std::string(path);
}

void LoopbackServer::release() {
    {
        std::lock_guard lock(mutex_);
        ++releases_;
    }
    released_.notify_all();
}

std::vector<SeenRequest> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackServer::serve() {
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        // The 100 ms limit lets the loop look at stopping_ again even when no client connects.
        if (::poll(&waiting, 1, 100) <= 0) continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // One thread per connection: the engine may open a connection early
        // and send on it later.
        clients_.emplace_back([this, client] {
            answer(client);
            ::close(client);
        });
    }
}

void LoopbackServer::answer(int client) {
    std::string text;
    // The size is tested before each read, so the text can pass the limit by up to 4095 bytes. A
    // request body is not waited for.
    while (text.find("\r\n\r\n") == std::string::npos && text.size() < kMaxRequestBytes) {
        pollfd readable{client, POLLIN, 0};
        if (::poll(&readable, 1, kReadWaitMs) <= 0) return;
        char buffer[4096];
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    std::istringstream lines(text);
    std::string line;
    SeenRequest request;
    std::getline(lines, line);
    std::istringstream first(line);
    first >> request.method >> request.target;
    // getline leaves the carriage return, so the blank line ending the headers arrives as "\r" and
    // trims to nothing.
    while (std::getline(lines, line) && trim(line) != "") {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        request.headers[lower(line.substr(0, colon))] = trim(line.substr(colon + 1));
    }
    // Without a '?' find gives npos and the whole target is kept. Requests sent through a proxy
    // carry a full address, which is then the route's key.
    const std::string path = request.target.substr(0, request.target.find('?'));
    Reply reply;
    bool found = false;
    unsigned releases = 0;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (const auto it = routes_.find(path); it != routes_.end()) {
            reply = it->second;
            found = true;
        }
        // Read under the same lock that records the request: a test that sees the request and then
        // calls release() is sure to free it. With 2 read here, the wait ends at 3; a request
        // arriving after that waits for 4.
        releases = releases_;
    }
    if (!found) reply.body = "not found";
    if (!found) reply.status = 404;
    const bool streamed = reply.held && !reply.early.empty();
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) +
                       (reply.status == 200 ? " OK\r\n" : " Other\r\n");
    head += "Content-Type: " + reply.content_type + "\r\n";
    if (!streamed) head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    head += "Cache-Control: no-store\r\nConnection: close\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    head += "\r\n";
    if (reply.held) {
        if (streamed) send_all(client, head + reply.early);
        std::unique_lock lock(mutex_);
        released_.wait(lock, [&] { return stopping_ || releases_ != releases; });
        if (stopping_) return;
    }
    send_all(client, streamed ? reply.body : head + reply.body);
}

std::uint16_t closed_port() {
    std::uint16_t port = 0;
    const int fd = bound_socket("127.0.0.1", port);
    ::close(fd);
    return port;
}

}  // namespace corvane::test
