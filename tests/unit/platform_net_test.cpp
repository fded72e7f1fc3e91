#include "platform/net.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

#include "platform/fd.h"

namespace corvane::platform {
namespace {

// A listener on 127.0.0.1:`port` (0: the system picks), opened as the
// viewer's runtime opens its own (with address reuse) or without it.
struct Listener {
    UniqueFd fd;
    std::uint16_t port = 0;
};

enum class Reuse { No, AsTheViewer };

std::optional<Listener> listen_on(std::uint16_t port, Reuse reuse = Reuse::No) {
    Listener listener{UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), 0};
    if (!listener.fd) return std::nullopt;
    const int on = 1;
    if (reuse == Reuse::AsTheViewer &&
        ::setsockopt(listener.fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        return std::nullopt;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener.fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener.fd.get(), 8) != 0 ||
        ::getsockname(listener.fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return std::nullopt;
    }
    listener.port = ntohs(address.sin_port);
    return listener;
}

// A port that was free a moment ago.
std::uint16_t free_port() {
    auto listener = listen_on(0);
    EXPECT_TRUE(listener.has_value());
    return listener ? listener->port : 0;
}

// Nothing holds the port: a new listener can take it.
bool port_is_free(std::uint16_t port) { return listen_on(port).has_value(); }

TEST(ViewerPort, FreePreferredPortIsChosenAndLeftFree) {
    const std::uint16_t preferred = free_port();
    ASSERT_NE(preferred, 0);
    EXPECT_EQ(probe_viewer_port(preferred), preferred);
    EXPECT_TRUE(port_is_free(preferred));
}

TEST(ViewerPort, TakenPreferredPortGivesAnotherThatIsLeftFree) {
    const auto held = listen_on(0);
    ASSERT_TRUE(held.has_value());

    const std::uint16_t port = probe_viewer_port(held->port);
    EXPECT_NE(port, 0);
    EXPECT_NE(port, held->port);
    EXPECT_TRUE(port_is_free(port));
}

// A port of a listener opened as the viewer opens its own, whose last
// connection this side closed first: the connection lingers in TIME_WAIT
// on it, with no listener left.
std::uint16_t port_in_time_wait() {
    auto listener = listen_on(0, Reuse::AsTheViewer);
    if (!listener) return 0;
    const UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(listener->port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return 0;
    }
    UniqueFd accepted(::accept4(listener->fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!accepted) return 0;
    accepted = UniqueFd();  // this side closes first, so it keeps TIME_WAIT
    char byte = 0;
    (void)::recv(client.get(), &byte, 1, 0);  // the peer's end of stream
    return listener->port;
}

TEST(ViewerPort, APortInTimeWaitIsFreeAsTheViewerSeesIt) {
    const std::uint16_t port = port_in_time_wait();
    ASSERT_NE(port, 0);
    ASSERT_FALSE(port_is_free(port)) << "the port is not in TIME_WAIT";
    EXPECT_EQ(probe_viewer_port(port), port);
    EXPECT_TRUE(listen_on(port, Reuse::AsTheViewer).has_value());

    // A live listener, even one that allows reuse, still takes the port.
    const auto held = listen_on(port, Reuse::AsTheViewer);
    ASSERT_TRUE(held.has_value());
    EXPECT_NE(probe_viewer_port(port), port);
}

// Run in a child process: without file descriptors no socket can be opened.
[[noreturn]] void probe_without_descriptors(std::uint16_t preferred) {
    const rlimit none{0, 0};
    const bool limited = ::setrlimit(RLIMIT_NOFILE, &none) == 0;
    ::_exit(limited && probe_viewer_port(preferred) == preferred ? 0 : 1);
}

TEST(ViewerPort, NoListenerAtAllFallsBackToThePreferredPort) {
    // Other tests may have left threads behind (GLib's): start the child afresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(probe_without_descriptors(4321), ::testing::ExitedWithCode(0), "");
}

TEST(ViewerPort, DefaultIsTheViewersUsualPort) {
    if (!port_is_free(kPreferredViewerPort)) GTEST_SKIP() << "port 7824 is in use";
    const std::uint16_t port = probe_viewer_port();
    // Another program may take the port between the two looks.
    if (port != kPreferredViewerPort && !port_is_free(kPreferredViewerPort)) {
        GTEST_SKIP() << "port 7824 was taken meanwhile";
    }
    EXPECT_EQ(port, 7824);
    EXPECT_TRUE(port_is_free(kPreferredViewerPort));
}

}  // namespace
}  // namespace corvane::platform
