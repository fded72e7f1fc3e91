// The "--notify" mode of the real binary against a stand-in notification
// server on a private session bus that each test starts and stops.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "platform/process.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace corvane::test {
namespace {

using platform::Child;
using platform::Command;
using platform::Stdio;

// Reads one line from a child's pipe. The bound only keeps a broken helper
// from hanging the test run; none at end of file or past the bound.
std::optional<std::string> read_line(platform::UniqueFd& fd) {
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

std::string file_text(const std::filesystem::path& path) {
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

void stop(std::optional<Child>& child) {
    if (!child) return;
    (void)child->kill();
    (void)child->wait();
    child.reset();
}

class NotifyMode : public ::testing::Test {
protected:
    // A bus with no service directories, so that nothing is activated on it.
    void SetUp() override {
        const auto config = dir.path / "bus.conf";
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
        command.args = {"--config-file=" + config.string(), "--nofork", "--print-address=1"};
        // The bus's complaints (it cannot raise its descriptor limit without
        // privileges) go to a log that is shown only when it fails to start.
        const auto log_path = dir.path / "bus.log";
        const platform::UniqueFd log(
            ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        command.in = Stdio::null();
        command.out = Stdio::pipe();
        command.err = Stdio::file(log.get());
        auto started = platform::spawn(std::move(command));
        ASSERT_TRUE(started.has_value()) << started.error();
        bus = std::move(*started);
        auto out = bus->take_stdout();
        const auto address = read_line(out);
        ASSERT_TRUE(address.has_value() && !address->empty())
            << "the bus did not start: " << file_text(log_path);
        bus_address = *address;
    }

    void TearDown() override {
        stop(service);
        stop(bus);
    }

    // Starts the stand-in server and waits until it owns its name.
    void start_service(std::vector<std::string> flags = {}) {
        Command command;
        command.program = CORVANE_FAKE_NOTIFY_PATH;
        command.args = {"--record", record.string()};
        command.args.insert(command.args.end(), flags.begin(), flags.end());
        command.set_env("DBUS_SESSION_BUS_ADDRESS", bus_address);
        command.in = Stdio::null();
        command.out = Stdio::pipe();
        auto started = platform::spawn(std::move(command));
        ASSERT_TRUE(started.has_value()) << started.error();
        service = std::move(*started);
        auto out = service->take_stdout();
        ASSERT_EQ(read_line(out), "ready");
    }

    RunResult notify(const std::string& input) {
        return run_program(CORVANE_BINARY_PATH, {"--notify"},
                           {{"DBUS_SESSION_BUS_ADDRESS", bus_address},
                            {"DISPLAY", std::nullopt},
                            {"WAYLAND_DISPLAY", std::nullopt}},
                           input);
    }

    std::vector<Json> recorded() const {
        std::vector<Json> lines;
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);) {
            auto value = json::parse(line);
            EXPECT_TRUE(value.has_value()) << line;
            if (value) lines.push_back(std::move(*value));
        }
        return lines;
    }

    TempDir dir;
    std::filesystem::path record = dir.path / "notifications.jsonl";
    std::string bus_address;
    std::optional<Child> bus;
    std::optional<Child> service;
};

TEST_F(NotifyMode, PostsTheToast) {
    struct Case {
        std::vector<std::string> flags;
        std::string body;
    };
    // Body markup is escaped only for a server that renders it.
    const Case cases[] = {
        {{}, "Sub &amp; co\n&lt;b&gt;bold&lt;/b&gt; &quot;it&apos;s&quot;\nline 2"},
        {{"--plain"}, "Sub & co\n<b>bold</b> \"it's\"\nline 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.flags));
        std::filesystem::remove(record);
        start_service(c.flags);
        const Json request = {
            {"title", "  Build <done> & ok"},
            {"subtitle", "Sub & co"},
            {"body", "<b>bold</b> \"it's\"\r\nline 2"},
            {"place", "/?session=abc&x=1"},
            {"background_only", true},
        };
        const RunResult result = notify(request.dump());
        EXPECT_EQ(result.out, "posted\n");
        EXPECT_EQ(result.exit_code, 0) << result.err;

        const auto lines = recorded();
        ASSERT_EQ(lines.size(), 1u);
        const Json& shown = lines[0];
        EXPECT_EQ(shown["app_name"], "Corvane");
        EXPECT_EQ(shown["summary"], "  Build <done> & ok");
        EXPECT_EQ(shown["body"], c.body);
        const std::string launch = "corvane://open?place=%2F%3Fsession%3Dabc%26x%3D1";
        EXPECT_EQ(shown["actions"], Json({"default", "Open"}));
        EXPECT_EQ(shown["hints"]["x-corvane-launch"], launch);
        EXPECT_EQ(shown["hints"]["desktop-entry"], "app.corvane.desktop");
        stop(service);
    }
}

TEST_F(NotifyMode, BlankTextsAreLeftOutAndAnInvalidPlaceOpensTheApp) {
    start_service();
    const RunResult result =
        notify(R"({"title":"Done","subtitle":" \t","body":"Body","place":"/?a b"})");
    EXPECT_EQ(result.out, "posted\n");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const auto lines = recorded();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["summary"], "Done");
    EXPECT_EQ(lines[0]["body"], "Body");
    EXPECT_EQ(lines[0]["hints"]["x-corvane-launch"], "corvane://open");
}

TEST_F(NotifyMode, BadInputIsRefusedBeforePosting) {
    start_service();
    const std::string cases[] = {
        "",
        "{\"title\":\"caf\xC3\"}",
        "{\"title\":\"Hi\"",
        "{\"title\":\"Hi\"} {}",
        "{\"title\":\"Hi\"}\nmore",
        "{\"title\":\" \\t \\t\"}",
        "[{\"title\":\"Hi\"}]",
        "\"Hi\"",
        // Past the input bound, even though it would parse.
        "{\"title\":\"Hi\"}" + std::string((1 << 20) + 1, ' '),
    };
    for (const auto& input : cases) {
        const RunResult result = notify(input);
        EXPECT_EQ(result.out, "failed input\n") << input.substr(0, 40);
        EXPECT_EQ(result.exit_code, 2) << input.substr(0, 40);
    }
    EXPECT_TRUE(recorded().empty());

    // White space after the object is allowed.
    EXPECT_EQ(notify("{\"title\":\"Hi\"} \n\t\r\n").out, "posted\n");
}

TEST_F(NotifyMode, NoServerOnTheBus) {
    const RunResult result = notify(R"({"title":"Hi"})");
    EXPECT_EQ(result.out, "failed no-notifier\n");
    EXPECT_EQ(result.exit_code, 3);
}

TEST_F(NotifyMode, ServerRefuses) {
    start_service({"--refuse"});
    const RunResult result = notify(R"({"title":"Hi"})");
    EXPECT_EQ(result.out, "failed refused\n");
    EXPECT_EQ(result.exit_code, 3);
}

}  // namespace
}  // namespace corvane::test
