#include "platform/session_bus.h"

#include <sys/stat.h>

#include <array>

#include "platform/pipe_io.h"

namespace corvane::platform {

namespace {

// How long the daemon and what it started get to end on SIGTERM.
constexpr std::chrono::seconds kBusEndGrace{2};

}  // namespace

bool session_bus_reachable(const Environment& env) {
    if (const auto address = env.get("DBUS_SESSION_BUS_ADDRESS"); address && !address->empty()) {
        return true;
    }
    const auto runtime = env.get("XDG_RUNTIME_DIR");
    if (!runtime || runtime->empty()) return false;
    struct stat st{};
    return ::stat((*runtime + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

Result<PrivateSessionBus> start_private_session_bus(std::chrono::milliseconds limit) {
    Command command;
    command.program = "dbus-daemon";
    command.args = {"--session", "--nofork", "--nopidfile", "--print-address=1"};
    // The daemon is told to end (SIGTERM) when this process is gone, ended
    // by SIGKILL say, where setpriv (util-linux) is there to ask for that.
    if (find_in_path("setpriv", Environment::current().get("PATH"))) {
        command.args.insert(command.args.begin(), {"--pdeathsig", "TERM", "--", "dbus-daemon"});
        command.program = "setpriv";
    }
    command.in = Stdio::null();
    command.out = Stdio::pipe();
    // Its log of the services it starts is not the program's to show.
    command.err = Stdio::null();
    auto daemon = spawn(std::move(command));
    if (!daemon) return fail("dbus-daemon: " + daemon.error());
    const UniqueFd out = daemon->take_stdout();

    // The address is the first line it prints.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string printed;
    std::array<char, 256> buffer{};
    while (printed.find('\n') == std::string::npos && printed.size() < 4096) {
        const auto got = read_some_until(out.get(), buffer, deadline);
        if (!got || *got == 0) {
            (void)daemon->kill();
            (void)daemon->wait();
            return fail("dbus-daemon gave no address" + (got ? std::string() : ": " + got.error()));
        }
        printed.append(buffer.data(), *got);
    }
    std::string address = printed.substr(0, printed.find('\n'));
    if (address.empty()) {
        (void)daemon->kill();
        (void)daemon->wait();
        return fail("dbus-daemon gave no address");
    }
    return PrivateSessionBus(std::move(*daemon), std::move(address));
}

PrivateSessionBus::~PrivateSessionBus() {
    // What it started for the session lives in its process group.
    if (daemon_.pid() > 0) (void)daemon_.end_group(kBusEndGrace);
}

}  // namespace corvane::platform
