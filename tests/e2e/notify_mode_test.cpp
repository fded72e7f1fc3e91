// The "--notify" mode of the real binary against a stand-in notification
// server on a private session bus that each test starts and stops.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "config/application.h"
#include "platform/local_socket.h"
#include "support/notification_bus.h"
#include "support/process_table.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

// Runs a command on a private X display of its own.
constexpr const char* kWithDisplay = CORVANE_SOURCE_DIR "/tests/support/with-display";

std::string file_text(const fs::path& path) {
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

class NotifyMode : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(bus.address.empty()) << bus.failure; }

    void start_service(const std::vector<std::string>& flags = {}) {
        ASSERT_TRUE(bus.start_service(flags));
    }
    void stop_service() { bus.stop_service(); }

    // With no window running (a runtime folder of its own, where none
    // listens) the poster posts by itself.
    RunResult notify(const std::string& input) {
        return run_program(CORVANE_BINARY_PATH, {"--notify"},
                           {{"DBUS_SESSION_BUS_ADDRESS", bus.address},
                            {"XDG_RUNTIME_DIR", runtime.path.string()},
                            {"DISPLAY", std::nullopt},
                            {"WAYLAND_DISPLAY", std::nullopt}},
                           input);
    }

    std::vector<Json> recorded() const { return bus.recorded(); }

    TempDir runtime;
    NotificationBus bus;
    std::filesystem::path record = bus.record;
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
        stop_service();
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

// README.md's example of a place, run as printed, is posted with it: its
// click opens the README's example link.
TEST_F(NotifyMode, TheReadmesPlaceExampleWorksAsPrinted) {
    const std::string command =
        R"(echo '{"title":"Build done","place":"/?session=abc"}' | corvane-desktop --notify)";
    const std::string link = "corvane://open?place=%2F%3Fsession%3Dabc";
    const std::string readme = file_text(fs::path(CORVANE_SOURCE_DIR) / "README.md");
    ASSERT_NE(readme.find("    " + command + "\n"), std::string::npos);
    ASSERT_NE(readme.find("    gio open '" + link + "'\n"), std::string::npos);

    start_service();
    const char* path = std::getenv("PATH");
    const RunResult result =
        run_program("bash", {"-c", command},
                    {{"PATH", fs::path(CORVANE_BINARY_PATH).parent_path().string() + ":" +
                                  (path ? path : "")},
                     {"DBUS_SESSION_BUS_ADDRESS", bus.address},
                     {"XDG_RUNTIME_DIR", runtime.path.string()},
                     {"DISPLAY", std::nullopt},
                     {"WAYLAND_DISPLAY", std::nullopt}});
    EXPECT_EQ(result.out, "posted\n") << result.err;
    EXPECT_EQ(result.exit_code, 0);
    const auto lines = recorded();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["summary"], "Build done");
    EXPECT_EQ(lines[0]["hints"]["x-corvane-launch"], link);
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

TEST_F(NotifyMode, ServerRefusesOrNeverAnswers) {
    struct Case {
        const char* flag;
        const char* out;
    };
    // A server that never answers costs one bounded wait, then counts as no server.
    const Case cases[] = {{"--refuse", "failed refused\n"}, {"--silent", "failed no-notifier\n"}};
    for (const auto& c : cases) {
        start_service({c.flag});
        const RunResult result = notify(R"({"title":"Hi"})");
        EXPECT_EQ(result.out, c.out) << c.flag;
        EXPECT_EQ(result.exit_code, 3) << c.flag;
        EXPECT_FALSE(result.timed_out) << c.flag;
    }
}

// With a display and no session bus, GLib would start a bus for the display
// (dbus-launch, dbus-daemon) that outlives the poster as long as the display
// lives. None is started: the poster says that no notification server can
// be reached, and nothing that it started is left once it has ended.
TEST(NotifyModeWithoutABus, StartsNoBusForTheDisplay) {
    TempDir user;
    fs::create_directories(user.path / "run");
    fs::permissions(user.path / "run", fs::perms::owner_all);
    const fs::path answer = user.path / "answer";
    // The poster and whatever it starts inherit the mark; the display stays
    // until its standard input ends.
    const std::string mark = "CORVANE_TEST_RUN=" + user.path.string();
    platform::Command command;
    command.program = kWithDisplay;
    command.args = {"bash", "-c",
                    mark + R"( "$0" --notify <<< '{"title":"Hi"}' > "$1"; echo "exit $?" >> "$1"; read -r _)",
                    CORVANE_BINARY_PATH, answer.string()};
    command.remove_env("DBUS_SESSION_BUS_ADDRESS");
    command.remove_env("DISPLAY");
    command.remove_env("WAYLAND_DISPLAY");
    command.set_env("XDG_RUNTIME_DIR", (user.path / "run").string());
    command.set_env("HOME", user.path.string());
    command.in = platform::Stdio::pipe();
    auto display = platform::spawn(std::move(command));
    ASSERT_TRUE(display) << display.error();

    EXPECT_TRUE(wait_for([&] { return file_text(answer).ends_with("\n" "exit 3\n"); }))
        << file_text(answer);
    EXPECT_EQ(file_text(answer), "failed no-notifier\nexit 3\n");
    std::string left;
    EXPECT_TRUE(wait_for([&] {
        left.clear();
        for (const auto& process : processes_started_with(mark)) left += process.name + " ";
        return left.empty();
    })) << left;

    display->stdin_fd().reset();
    end_process_group(*display);
}

// A window of an earlier release holds the name and reads the hand-over,
// but does not know one that asks: it closes without an answer, and the
// `--notify` start posts the toast itself.
TEST_F(NotifyMode, AnOlderWindowThatClosesWithoutAnAnswerLeavesTheToastToIt) {
    start_service();
    const std::string name(config::kIdentifier);
    auto lock = platform::try_lock_file(runtime.path / (name + ".lock"));
    ASSERT_TRUE(lock && *lock);
    auto listener = platform::listen_local(runtime.path / (name + ".sock"));
    ASSERT_TRUE(listener) << listener.error();
    auto wake = platform::make_wake_pipe();
    ASSERT_TRUE(wake) << wake.error();
    std::string received = "nothing";
    std::thread older([&] {
        auto accepted = platform::accept_local(listener->get(), wake->first.get());
        if (!accepted || !*accepted) return;
        const platform::UniqueFd connection = std::move(**accepted);
        received = platform::read_to_end(connection.get(), 1 << 20,
                                         std::chrono::steady_clock::now() + kHangGuard)
                       .value_or("unread");
    });
    const RunResult result = notify(R"({"title":"Older"})");
    (void)::write(wake->second.get(), "x", 1);
    older.join();
    EXPECT_TRUE(received.starts_with("corvane-instance-ask 2\n")) << received.substr(0, 40);
    EXPECT_EQ(result.out, "posted\n") << result.err;
    EXPECT_EQ(result.exit_code, 0);
    const auto lines = recorded();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["summary"], "Older");
}

}  // namespace
}  // namespace corvane::test
