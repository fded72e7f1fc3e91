#pragma once
// The desktop session's message bus, and one of the program's own for when
// the session has none: without it the toolkit would have one started for
// the display, which outlives the program (and so does the accessibility
// bus that it starts in turn).
#include <chrono>
#include <string>

#include "common/result.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace corvane::platform {

// Whether `env` reaches a session bus without starting one: it names one in
// DBUS_SESSION_BUS_ADDRESS, or the user's bus listens in XDG_RUNTIME_DIR.
bool session_bus_reachable(const Environment& env);

// A session bus daemon in a session of its own. It ends, with whatever it
// started in its process group, when the object goes.
class PrivateSessionBus {
public:
    PrivateSessionBus(PrivateSessionBus&&) noexcept = default;
    PrivateSessionBus& operator=(PrivateSessionBus&&) noexcept = default;
    ~PrivateSessionBus();

    [[nodiscard]] const std::string& address() const { return address_; }
    [[nodiscard]] pid_t pid() const { return daemon_.pid(); }

private:
    friend Result<PrivateSessionBus> start_private_session_bus(std::chrono::milliseconds);
    PrivateSessionBus(Child daemon, std::string address)
        : daemon_(std::move(daemon)), address_(std::move(address)) {}

    Child daemon_;
    std::string address_;
};

// Starts `dbus-daemon --session` and waits at most `limit` for its address.
Result<PrivateSessionBus> start_private_session_bus(
    std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace corvane::platform
