#pragma once
// The single-instance plug-in: a second process of the program hands its
// arguments and working directory to the first one and ends.
//
// The first process holds an exclusive lock on "<identifier>.lock" and listens
// on the Unix-domain socket "<identifier>.sock", both in $XDG_RUNTIME_DIR (else
// in a 0700 folder "<identifier>-<uid>" of the temporary folder). A process
// that finds the lock held connects, checks that the listener runs as its own
// user, sends its hand-over and ends with exit code 0. The first process
// takes hand-overs only from its own user and calls the handler on its main
// thread. Its listener bounds each whole exchange with a peer, never waits
// on the main thread and holds no reference to the application. A socket
// left behind by a process that ended is replaced. A later process bounds
// its connect too: a first process that is stopped takes no connection once
// its listener's queue is full, and a process that waits for it gives up
// with the rest of its exchange (one that starts then goes on alone).
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "framework/plugin.h"
#include "platform/environment.h"
#include "platform/fd.h"

namespace corvane::fw {

// Receives a second instance's arguments (program path first) and its
// working directory, on the main thread of the first instance.
using SecondInstanceHandler = std::function<void(App&, const std::vector<std::string>& args,
                                                 const std::filesystem::path& cwd)>;

// What a second instance sends. One that `asks` waits for an answer, and
// is acted on only before `act_until` (the asker's own time, on the
// monotonic clock that every process of the machine shares); a plain one
// carries no time.
struct HandOver {
    std::vector<std::string> args;
    std::filesystem::path cwd;
    bool asks = false;
    std::chrono::steady_clock::time_point act_until{};
    bool operator==(const HandOver&) const = default;
};

// A hand-over that asks is acted on only while its asker waits. The first
// instance takes it on its listener's thread and hands it to its main
// thread; the handler may act on it until kHandOverActWait after it was
// taken, and never after the time its asker put in it, and must then answer
// within kHandOverAnswerAfterAct. The asker waits kHandOverAnswerWait and
// puts in the hand-over the time that leaves kHandOverAnswerAfterAct and
// kHandOverAnswerMargin of it, so that it never gives up on an instance
// that may still act, however long the listener took to come to it.
inline constexpr std::chrono::milliseconds kHandOverActWait{10000};
inline constexpr std::chrono::milliseconds kHandOverAnswerAfterAct{5000};
inline constexpr std::chrono::milliseconds kHandOverAnswerMargin{2000};
inline constexpr std::chrono::milliseconds kHandOverAnswerWait{17000};
static_assert(kHandOverActWait + kHandOverAnswerAfterAct + kHandOverAnswerMargin <=
              kHandOverAnswerWait);
inline constexpr std::size_t kMaxHandOverAnswerBytes = 64 * 1024;
// The answer of a first instance that did not act on a hand-over that asks,
// because it came to it too late or let it go unanswered.
inline constexpr std::string_view kHandOverLate = "late";

// The answer to one hand-over that asks. Copies share one answer; any
// thread may use it, and none of it waits.
class HandOverAnswer {
public:
    struct State;
    explicit HandOverAnswer(std::shared_ptr<State> state) : state_(std::move(state)) {}

    // Whether acting on the hand-over still serves its asker: not once
    // kHandOverActWait has passed since it was taken or its asker's time
    // has come, nor once the asker has closed its end. Ask right before
    // acting; the answer is then due within kHandOverAnswerAfterAct.
    [[nodiscard]] bool wanted() const;
    // Sends `text` (not empty, at most kMaxHandOverAnswerBytes) and ends the
    // exchange; only the first answer counts. An answer never given, once
    // every copy is gone, is kHandOverLate.
    void operator()(std::string text) const;
    // Ends the exchange without an answer, as an instance that does not take
    // hand-overs that ask: its asker acts by itself.
    void decline() const;

private:
    std::shared_ptr<State> state_;
};

// Receives, on the main thread of the first instance, a hand-over that asks,
// while it is still wanted.
using AskingHandler = std::function<void(App&, const HandOver&, HandOverAnswer answer)>;

inline constexpr std::size_t kMaxHandOverBytes = 1024 * 1024;
inline constexpr std::size_t kMaxHandOverArgs = 4096;

// The bytes of a hand-over: a header line, for one that asks its time (the
// monotonic clock's nanoseconds, 64-bit), the argument count, then the
// working directory and each argument with its length (32-bit); numbers are
// big-endian.
std::string encode_hand_over(const HandOver& hand_over);
// None for anything that is not exactly one whole hand-over within the limits.
std::optional<HandOver> decode_hand_over(std::string_view bytes);

// Where the socket lives: $XDG_RUNTIME_DIR when it names an absolute folder
// of this user's, mode 0700 and not a link; else "<identifier>-<uid>" in
// $TMPDIR (else /tmp), made private to this user.
Result<std::filesystem::path> single_instance_folder(const platform::Environment& env,
                                                     std::string_view identifier);

struct SingleInstanceOptions {
    // The socket's folder; none: single_instance_folder of this process.
    std::optional<std::filesystem::path> folder;
    // Runs once a second instance has handed over; none: the process ends with 0.
    std::function<void()> handed_over;
    // Answers hand-overs that ask; none: they are closed without an answer.
    AskingHandler asked;
    // How long a hand-over that asks may wait for the main thread.
    std::chrono::milliseconds act_wait = kHandOverActWait;
};

class SingleInstancePlugin : public Plugin {
public:
    enum class Role {
        Alone,       // not started, or no socket could be used: runs on its own
        First,       // listens for later instances
        HandedOver,  // handed its arguments to the first instance
    };

    explicit SingleInstancePlugin(SecondInstanceHandler handler,
                                  SingleInstanceOptions options = {});
    ~SingleInstancePlugin() override;
    SingleInstancePlugin(const SingleInstancePlugin&) = delete;
    SingleInstancePlugin& operator=(const SingleInstancePlugin&) = delete;

    [[nodiscard]] std::string_view name() const override { return "single-instance"; }
    // Becomes the first instance, or hands over to the running one. Problems
    // with the socket are reported on standard error; the program then runs
    // on its own.
    Status start(App& app) override;
    bool handle(Invoke& call, std::string_view command) override;

    [[nodiscard]] const SecondInstanceHandler& handler() const { return handler_; }
    [[nodiscard]] Role role() const { return role_; }
    // The socket's path once started with a usable folder.
    [[nodiscard]] const std::optional<std::filesystem::path>& socket_path() const {
        return socket_path_;
    }

    struct Server;

private:
    Status become_first(App& app, platform::UniqueFd lock);
    // Sends the arguments and this process's working directory by
    // `deadline`; false when the running instance could not be reached.
    static bool send_hand_over(int connection, const std::vector<std::string>& command_line,
                               std::chrono::steady_clock::time_point deadline);
    friend bool hand_over_to_running_instance(std::string_view identifier,
                                              const std::vector<std::string>& command_line);

    SecondInstanceHandler handler_;
    SingleInstanceOptions options_;
    Role role_ = Role::Alone;
    std::optional<std::filesystem::path> socket_path_;
    std::shared_ptr<Server> server_;
    std::thread thread_;
};

// What became of a hand-over that asks.
struct Asked {
    enum class Kind {
        // Nothing acts on it: no instance runs, it could not be reached, or
        // it closed the connection without an answer (one that does not take
        // hand-overs that ask, such as one of an earlier release).
        NotTaken,
        Answered,    // `answer` holds the answer, never empty
        // No answer came in time, the exchange failed, or the instance
        // took no connection while it could still act on the hand-over.
        Unanswered,
    };
    Kind kind = Kind::NotTaken;
    std::string answer;
    bool operator==(const Asked&) const = default;
};

// Hands `command_line` to the running instance whose socket and lock are in
// `folder` and waits up to `wait` for its answer; the instance may act on it
// until kHandOverAnswerAfterAct and kHandOverAnswerMargin before that wait
// ends.
Asked ask_running_instance(const std::filesystem::path& folder, std::string_view identifier,
                           const std::vector<std::string>& command_line,
                           std::chrono::milliseconds wait = kHandOverAnswerWait);

// Hands `command_line` (program path first) and this process's working
// directory to the running instance of `identifier`, without becoming one:
// for a start that cannot open a window of its own. False when no instance
// runs or it cannot be reached.
bool hand_over_to_running_instance(std::string_view identifier,
                                   const std::vector<std::string>& command_line);

}  // namespace corvane::fw
