#include "platform/net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <optional>

#include "platform/fd.h"

namespace corvane::platform {

namespace {

// Opens a TCP listener on 127.0.0.1:`port` and closes it again, binding as
// the viewer's own listener does (SO_REUSEADDR), so that the connections of
// a run that has ended, lingering in TIME_WAIT, leave the port free while a
// live listener still takes it. Gives the port it was bound to, or none when
// it could not be opened or its local address could not be read.
std::optional<std::uint16_t> open_and_close_listener(std::uint16_t port) {
    const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::nullopt;
    const int reuse = 1;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) {
        return std::nullopt;
    }

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return std::nullopt;
    }
    if (::listen(fd.get(), SOMAXCONN) != 0) return std::nullopt;

    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0 ||
        length != sizeof bound || bound.sin_family != AF_INET) {
        return std::nullopt;
    }
    return ntohs(bound.sin_port);
}

}  // namespace

std::uint16_t probe_viewer_port(std::uint16_t preferred) {
    if (const auto port = open_and_close_listener(preferred); port && *port != 0) return *port;
    if (const auto port = open_and_close_listener(0); port && *port != 0) return *port;
    return preferred;
}

}  // namespace corvane::platform
