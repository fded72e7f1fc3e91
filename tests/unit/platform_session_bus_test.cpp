/*
 * Checks two ways to get a D-Bus session bus: finding one from environment variables and starting
 * a private one. The first test lays out temporary folders holding a bound socket, a plain file or
 * nothing, and runs a table of environments against them. The second starts a real daemon, calls
 * it with dbus-send, then uses its pid to inspect its process group and to confirm that it ends
 * with its object.
 */
#include "platform/session_bus.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <fstream>

#include "support/process_table.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

TEST(SessionBus, IsReachableThroughTheAddressOrTheUsersBusSocket) {
    test::TempDir with_socket;
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (with_socket.path / "bus").string();
    ASSERT_LT(path.size(), sizeof address.sun_path);
    // copy() writes no terminator; the zeroed struct supplies it, and the strict bound above keeps
    // a byte for it.
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    test::TempDir with_file;
    std::ofstream(with_file.path / "bus") << "not a socket";
    test::TempDir empty;

    struct Case {
        const char* what;
        std::vector<EnvVar> vars;
        bool reachable;
    };
    // The socket is bound but listen() is not called on it, so the socket file alone is enough to
    // match. Likewise /nowhere counts as reachable because a given address is not tried.
    const std::vector<Case> cases = {
        {"an address", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nowhere"}}, true},
        {"an empty address", {{"DBUS_SESSION_BUS_ADDRESS", ""}}, false},
        {"the user's bus socket", {{"XDG_RUNTIME_DIR", with_socket.path.string()}}, true},
        {"a file named bus", {{"XDG_RUNTIME_DIR", with_file.path.string()}}, false},
        {"a runtime folder without a bus", {{"XDG_RUNTIME_DIR", empty.path.string()}}, false},
        {"nothing", {}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(session_bus_reachable(Environment(c.vars)), c.reachable) << c.what;
    }
    ::close(listener);
}

TEST(SessionBus, APrivateBusAnswersInAGroupOfItsOwnAndEndsWithItsObject) {
    auto started = start_private_session_bus();
    ASSERT_TRUE(started) << started.error();
    std::optional<PrivateSessionBus> bus(std::move(*started));
    const pid_t daemon = bus->pid();
    EXPECT_TRUE(bus->address().starts_with("unix:")) << bus->address();

    // A client reaches it; the daemon leads a group of its own.
    const auto call = test::run_program(
        "dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.DBus",
                      "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"},
        {{"DBUS_SESSION_BUS_ADDRESS", bus->address()}});
    EXPECT_EQ(call.exit_code, 0) << call.err;
    std::string members;
    // A process group's id is its leader's pid, so this collects the daemon's group; a single name
    // shows that it is alone there.
    for (const auto& process : test::living_processes()) {
        if (process.group == daemon) members += process.name + " ";
    }
    EXPECT_EQ(members, "dbus-daemon ");

    bus.reset();
    EXPECT_FALSE(test::process_alive(daemon));
}

}  // namespace
}  // namespace corvane::platform
