// The login import helper as a child process, played by fake_login_helper.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "browser/import/helper_process.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace corvane::browser {
namespace {

using namespace std::chrono_literals;

// Starts a fake helper as a real child process and checks what requests, time limits and kills do
// to it. A test names a scenario, sends requests through the child's pipes, and reads the
// transcript file the child writes, which also tells when it has got far enough. HelperProcess
// owns the child, while the shared HelperPid keeps its id, so another thread can kill it without
// touching the helper. A closed input, an ended child and a passed limit all give the same
// kStopped error, so the tests tell them apart with halted() and by whether the child was reaped.
const HelperResult kStopped = std::unexpected(helper_stopped_error());

class FakeHelper : public ::testing::Test {
protected:
    // The fake takes the transcript path as its first argument and the words of the scenario after
    // it. A failed start is recorded as a test failure and gives null, so callers assert the
    // pointer before they use it.
    std::unique_ptr<HelperProcess> start(std::vector<std::string> scenario,
                                         WireLimits limits = {}) {
        platform::Command command;
        command.program = CORVANE_FAKE_LOGIN_HELPER_PATH;
        command.args = {transcript_path().string()};
        command.args.insert(command.args.end(), scenario.begin(), scenario.end());
        auto helper = start_helper_process(std::move(command), pid, limits);
        EXPECT_TRUE(helper) << (helper ? "" : helper.error());
        return helper ? std::move(*helper) : nullptr;
    }

    std::filesystem::path transcript_path() const { return dir_.path / "transcript"; }

    // A file that does not exist yet reads as empty text, so this can be polled before the helper
    // has written anything.
    std::string transcript() const {
        std::ifstream file(transcript_path());
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // Waits until the transcript holds `text` (the helper got that far).
    bool wait_for_transcript(const std::string& text) const {
        // 6000 tries with 5 ms between them make at least 30 seconds before giving up.
        for (int i = 0; i < 6000; ++i) {
            if (transcript().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // True when `pid` was reaped: it is neither running nor a zombie.
    static bool reaped(pid_t pid) {
        // waitpid fails with ECHILD once the id is no child of this process any more. For a
        // running child it returns 0, and for a zombie the id itself, so both give false. errno is
        // cleared first so that an older ECHILD cannot be taken for this call's.
        errno = 0;
        return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD && ::kill(pid, 0) < 0;
    }

    // Handed to each helper this fixture starts. Its kill() returns false once the id has been
    // cleared.
    std::shared_ptr<HelperPid> pid = std::make_shared<HelperPid>();

private:
    test::TempDir dir_;
};

TEST_F(FakeHelper, ScriptedRepliesReachTheCallerAndRequestsTheHelper) {
    // The first script puts a line that is no JSON before the reply, and the request has to pass
    // over it. The {id} marks the place of the request's id, which the reply must carry.
    auto helper = start({"replies", R"(working
{"id":{id},"ok":true,"result":{"browsers":[]}})",
                         "{\"id\":{id},\"ok\":false,\"error\":{\"code\":\"BROWSER_LOCKED\"}}"});
    ASSERT_TRUE(helper);
    EXPECT_EQ(send_helper_request(*helper, "browsers", Json::object()),
              HelperResult(Json{{"browsers", Json::array()}}));
    // A request is one line, so the line feed inside browserId has to travel escaped. The
    // transcript below shows it as a backslash and an n.
    const Json open_args = {{"browserId", "x\ny"}, {"profileKey", "k"}};
    // The code passes through unchanged. The reply has no message, so a general text takes its
    // place.
    EXPECT_EQ(send_helper_request(*helper, "open", open_args),
              HelperResult(std::unexpected(
                  ImportError{"BROWSER_LOCKED", "The login import could not finish."})));
    stop_helper_process(*helper);
    // The ids count up from 1, and the members come in alphabetical order because Json objects
    // keep their keys sorted. The fds line shows that the child has just its three standard
    // streams open.
    EXPECT_EQ(transcript(),
              "fds 0,1,2\n"
              "request {\"args\":{},\"id\":1,\"op\":\"browsers\"}\n"
              R"(request {"args":{"browserId":"x\ny","profileKey":"k"},"id":2,"op":"open"})"
              "\n");
}

TEST_F(FakeHelper, InheritsNoOtherDescriptorEvenBesideAnotherHelper) {
    auto first = start({"hang"});
    ASSERT_TRUE(first);
    ASSERT_TRUE(wait_for_transcript("fds 0,1,2\n"));
    // Removed so that the second wait cannot be satisfied by the line the first helper wrote.
    std::filesystem::remove(transcript_path());
    // The second helper starts while the first one's pipes are open here.
    auto second = start({"hang"});
    ASSERT_TRUE(second);
    // If the second child had inherited the first one's pipes, more numbers would follow here, and
    // the first helper's streams would stay open after their owner closed them.
    EXPECT_TRUE(wait_for_transcript("fds 0,1,2\n")) << transcript();
}

TEST_F(FakeHelper, WriteToClosedInputFailsAndTheHelperLives) {
    auto helper = start({"close-input"});
    ASSERT_TRUE(helper);
    ASSERT_TRUE(wait_for_transcript("input closed\n"));
    for (std::uint64_t id = 1; id <= 2; ++id) {
        // Writing to a pipe without a reader raises SIGPIPE, which by default would end this test
        // process. The request has to come back as an error instead, and it still uses up an id.
        EXPECT_EQ(send_helper_request(*helper, "browsers", Json::object()), kStopped);
        EXPECT_EQ(helper->last_request_id, id);
    }
    EXPECT_FALSE(helper->halted());
    // A failed write is not a passed limit, so the helper must not have been killed. try_wait
    // gives an empty optional while the child is still running.
    const auto running = helper->child()->try_wait();
    ASSERT_TRUE(running);
    EXPECT_FALSE(running->has_value()) << "the helper ended";
    const pid_t child = helper->child()->pid();
    stop_helper_process(*helper);
    EXPECT_TRUE(reaped(child));
}

TEST_F(FakeHelper, HelperThatEndsFailsLaterRequestsAlike) {
    auto helper = start({"exit-after", "1"});
    ASSERT_TRUE(helper);
    // The helper answers this one request, with a null result, and ends. The two that follow get
    // the same error, and each of the three takes an id.
    EXPECT_EQ(send_helper_request(*helper, "profiles", Json::object()), HelperResult(Json()));
    EXPECT_EQ(send_helper_request(*helper, "profiles", Json::object()), kStopped);
    EXPECT_EQ(send_helper_request(*helper, "profiles", Json::object()), kStopped);
    EXPECT_FALSE(helper->halted());
    EXPECT_EQ(helper->last_request_id, 3u);
}

TEST_F(FakeHelper, PassingABoundKillsAndReapsTheHelperWhichStaysHeld) {
    struct Case {
        const char* name;
        std::vector<std::string> scenario;
        std::size_t argument_bytes;
    };
    // Four MiB (4 << 20 = 4194304 bytes) is more than a Linux pipe holds by default. With a helper
    // that does not read, the write itself gets stuck there, so the limit has to cover writing as
    // well as reading.
    const std::vector<Case> cases = {
        {"no reply in time", {"hang"}, 0},
        {"a reply line without end", {"endless"}, 0},
        {"a request the helper never reads", {"no-read"}, std::size_t{4} << 20},
    };
    for (const auto& c : cases) {
        // A line may have 1 << 20 = 1048576 bytes and a request half a second, which keeps the
        // cases short. The endless line may run into either limit.
        auto helper = start(c.scenario, WireLimits{.max_line_bytes = 1 << 20,
                                                   .request_time = 500ms});
        ASSERT_TRUE(helper) << c.name;
        const pid_t child = helper->child()->pid();
        const Json args = {{"importId", std::string(c.argument_bytes, 'a')}};
        EXPECT_EQ(send_helper_request(*helper, "review", args), kStopped) << c.name;
        EXPECT_TRUE(helper->halted()) << c.name;
        EXPECT_TRUE(reaped(child)) << c.name;
        // A kept id would be dangerous after the reaping: the system may give the number to
        // another process, which a late kill would then hit.
        EXPECT_FALSE(pid->kill()) << c.name << ": the id was not cleared";
        // The killed helper is still held by its owner. Another request to it fails in the same
        // way and is counted, which makes the last id 2.
        EXPECT_EQ(send_helper_request(*helper, "review", args), kStopped) << c.name;
        EXPECT_EQ(helper->last_request_id, 2u) << c.name;
    }
}

TEST_F(FakeHelper, StoppingAHungHelperLeavesNoZombie) {
    auto helper = start({"hang"});
    ASSERT_TRUE(helper);
    const pid_t child = helper->child()->pid();
    stop_helper_process(*helper);
    EXPECT_TRUE(reaped(child));
    EXPECT_FALSE(pid->kill());
    stop_helper_process(*helper);  // a second stop does nothing
    // A step that comes after the stop gets the ordinary error, just as if the helper had ended by
    // itself.
    EXPECT_EQ(send_helper_request(*helper, "browsers", Json::object()), kStopped);
}

// Bytes written to the helper's input and not read yet.
std::optional<int> queued_input(pid_t helper) {
    // Opening the child's descriptor 0 through /proc reaches the same pipe, and FIONREAD counts
    // the waiting bytes without taking any. O_NONBLOCK keeps the open from waiting for a writer.
    // When the child is gone the result is empty, which the caller counts as 0.
    const std::string path = "/proc/" + std::to_string(helper) + "/fd/0";
    platform::UniqueFd input(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    int queued = 0;
    if (!input || ::ioctl(input.get(), FIONREAD, &queued) != 0) return std::nullopt;
    return queued;
}

// A step holds the session while its request is stuck on a hung helper; the
// cancellation kills the helper through the kept id without that lock, and
// the step's read (or write) ends with the helper instead of at the deadline.
// A helper that has exited may leave a child of its own holding its output:
// stopping the helper ends its whole process group all the same.
TEST_F(FakeHelper, StoppingAHelperThatExitedEndsTheChildItLeft) {
    auto helper = start({"orphan"});
    ASSERT_TRUE(helper);
    const pid_t helper_pid = helper->child()->pid();
    ASSERT_TRUE(wait_for_transcript("child "));
    const std::string text = transcript();
    // The 6 skips the text "child ", and stol stops at the first character after the digits.
    const pid_t orphan = static_cast<pid_t>(std::stol(text.substr(text.find("child ") + 6)));
    ASSERT_GT(orphan, 0);
    // The helper itself has ended (a zombie until it is reaped).
    for (int i = 0; i < 6000; ++i) {
        // In this file the state letter follows the program name in brackets, so ") Z" marks a
        // zombie. The id cannot have been given away yet, because nothing has reaped the helper.
        std::ifstream stat("/proc/" + std::to_string(helper_pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        if (line.find(") Z") != std::string::npos) break;
        std::this_thread::sleep_for(5ms);
    }
    // If the orphan were already dead, the check after the stop would prove nothing.
    ASSERT_TRUE(test::process_alive(orphan));
    stop_helper_process(*helper);
    // The orphan is the helper's child and not this process's, so waitpid cannot wait for it and
    // its end is polled.
    for (int i = 0; i < 6000 && test::process_alive(orphan); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(test::process_alive(orphan));
}

TEST_F(FakeHelper, CancellationKillsThroughTheKeptIdWhileAStepHoldsTheSession) {
    for (const bool stuck_writing : {false, true}) {
        SCOPED_TRACE(stuck_writing ? "stuck writing" : "stuck reading");
        std::filesystem::remove(transcript_path());
        std::mutex session;
        // Two minutes is far longer than this test should take. A step that returns early with
        // halted() still false was therefore ended by the kill and not by its limit.
        auto helper = start({stuck_writing ? "no-read" : "hang"}, WireLimits{.request_time = 120s});
        ASSERT_TRUE(helper);
        const pid_t child = helper->child()->pid();
        std::optional<HelperResult> step_result;
        std::thread step([&] {
            // The lock is held for the whole request. A cancellation that had to take it first
            // would wait for the very step it is meant to end.
            const std::lock_guard held(session);
            step_result = send_helper_request(
                *helper, "review",
                Json{{"importId", std::string(stuck_writing ? std::size_t{4} << 20 : 1, 'a')}});
        });
        if (stuck_writing) {
            // The write has begun once the helper's input holds bytes.
            bool begun = false;
            for (int i = 0; i < 6000 && !begun; ++i) {
                begun = queued_input(child).value_or(0) > 0;
                if (!begun) std::this_thread::sleep_for(5ms);
            }
            EXPECT_TRUE(begun);
        } else {
            // The helper writes this line after it has read the request, so the step is done with
            // writing and now waits for the reply.
            EXPECT_TRUE(wait_for_transcript("request {"));
        }
        EXPECT_TRUE(pid->kill());
        // The thread writes step_result, and the checks below read it without the lock, so the
        // join has to come first.
        step.join();
        EXPECT_EQ(step_result, kStopped);
        EXPECT_FALSE(helper->halted()) << "the step waited for its deadline";

        // The cancellation then takes the session and releases the helper.
        const std::lock_guard held(session);
        stop_helper_process(*helper);
        EXPECT_TRUE(reaped(child));
    }
}

}  // namespace
}  // namespace corvane::browser
