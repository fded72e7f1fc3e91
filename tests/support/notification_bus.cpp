/*
 * Runs a private message bus and a notification server as child processes of the test. The
 * constructor writes the bus configuration, starts the daemon and takes the bus address from its
 * first output line. start_service() hands that address to the server and waits for its word that
 * it is ready. A bus that fails to start throws nothing, so a test looks at `failure` before it
 * goes on.
 */
#include "support/notification_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace corvane::test {

namespace {

using platform::Child;
using platform::Command;
using platform::Stdio;

// Reads one line from a child's pipe. The bound only keeps a broken helper
// from hanging the test run; none at end of file or past the bound.
std::optional<std::string> read_line(platform::UniqueFd& fd) {
    // Taking one byte at a time leaves whatever follows the newline in the pipe. The 30 seconds
    // apply to each byte, so a slow line may take longer in total.
    std::string line;
    for (;;) {
        pollfd p{fd.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, 30000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char c = 0;
        const ssize_t n = ::read(fd.get(), &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        if (c == '\n') return line;
        line += c;
    }
}

// A file that cannot be opened gives an empty text.
std::string file_text(const std::filesystem::path& path) {
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// An empty slot is left alone and a stopped one is emptied, so stopping twice does no harm.
void stop(std::optional<Child>& child) {
    if (!child) return;
    (void)child->kill();
    (void)child->wait();
    child.reset();
}

}  // namespace

NotificationBus::NotificationBus() {
    const auto config = dir.path / "bus.conf";
    // The stream is a temporary that closes at the end of this statement, so the whole file is on
    // disk before the daemon reads it.
    std::ofstream(config) << "<busconfig>\n"
                             "  <type>session</type>\n"
                             "  <listen>unix:path=" << (dir.path / "bus").string()
                          << "</listen>\n"
                             "  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n";
    Command command;
    command.program = "dbus-daemon";
    // --nofork keeps the daemon as the direct child, the process that stop() later kills.
    // --print-address=1 sends the address to descriptor 1, the pipe read below.
    command.args = {"--config-file=" + config.string(), "--nofork", "--print-address=1"};
    // The bus's complaints (it cannot raise its descriptor limit without
    // privileges) go to a log that is shown only when it fails to start.
    const auto log_path = dir.path / "bus.log";
    const platform::UniqueFd log(::open(log_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    command.in = Stdio::null();
    command.out = Stdio::pipe();
    command.err = Stdio::file(log.get());
    auto started = platform::spawn(std::move(command));
    if (!started) {
        failure = started.error();
        return;
    }
    bus_ = std::move(*started);
    auto out = bus_->take_stdout();
    const auto line = read_line(out);
    // bus_ stays filled on this path, so the destructor still ends a daemon that gave no address.
    if (!line || line->empty()) {
        failure = "the bus did not start: " + file_text(log_path);
        return;
    }
    address = *line;
}

// The service goes first, while the bus it is connected to still runs.
NotificationBus::~NotificationBus() {
    stop_service();
    stop(bus_);
}

// A service that is already running is stopped first, so there is at most one. The caller's flags
// follow the --record argument.
bool NotificationBus::start_service(const std::vector<std::string>& flags) {
    stop_service();
    Command command;
    command.program = CORVANE_FAKE_NOTIFY_PATH;
    command.args = {"--record", record.string()};
    command.args.insert(command.args.end(), flags.begin(), flags.end());
    // Points the server at this private bus instead of the session bus of the person running the
    // tests.
    command.set_env("DBUS_SESSION_BUS_ADDRESS", address);
    command.in = Stdio::null();
    command.out = Stdio::pipe();
    auto started = platform::spawn(std::move(command));
    if (!started) return false;
    service_ = std::move(*started);
    auto out = service_->take_stdout();
    // A timeout or an early end of output gives no line, which compares unequal to "ready" and so
    // returns false. service_ stays set, and a later stop still ends the process.
    return read_line(out) == "ready";
}

void NotificationBus::stop_service() { stop(service_); }

std::vector<Json> NotificationBus::recorded() const {
    std::vector<Json> lines;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) {
        // Lines that do not parse are skipped, such as one only half written at the time of
        // reading. With no record file the list is empty.
        if (auto value = json::parse(line)) lines.push_back(std::move(*value));
    }
    return lines;
}

}  // namespace corvane::test
