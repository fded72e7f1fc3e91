// The single-instance plug-in: the hand-over message, the socket's folder, two
// instances meeting through the socket, the user check on both ends, and a
// socket left behind by an instance that ended.
#include "framework/plugins/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "framework/builder.h"
#include "platform/local_socket.h"
#include "support/framework_helpers.h"
#include "support/headless_backend.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace corvane::fw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

TEST(HandOverMessage, RoundTripsAnyBytes) {
    const HandOver cases[] = {
        {{"corvane-desktop"}, "/home/someone"},
        {{"corvane-desktop", "corvane://open?session=a"}, "/"},
        {{"corvane-desktop", "", "two\nlines", std::string("nul\0byte", 8), "\xff\xfe"}, ""},
        {{}, "/tmp"},
        {{"corvane-desktop", "--notify", "{}"}, "/", true},
        {{"corvane-desktop", "--notify", "{}"}, "/", true, std::chrono::steady_clock::now()},
        {{}, "", true, std::chrono::steady_clock::time_point::max()},
        {{}, "", true, std::chrono::steady_clock::time_point::min()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_hand_over(encode_hand_over(c)), c) << testing::PrintToString(c.args);
    }
}

TEST(HandOverMessage, AnythingButOneWholeMessageIsRefused) {
    const std::string good = encode_hand_over({{"corvane-desktop", "x"}, "/tmp"});
    const std::string asking = encode_hand_over({{"corvane-desktop", "x"}, "/tmp", true});
    // The asking hand-over of an earlier release carried no time.
    const std::string asking_without_time = "corvane-instance-ask 1\n" + good.substr(19);
    std::string many_args = "corvane-instance 1\n";
    many_args += std::string("\x00\x00\x10\x01", 4);  // 4097 arguments
    many_args += std::string(4, '\0');
    const std::string cases[] = {
        "",         good.substr(0, good.size() - 1),
        good + "x", "corvane-instance 2\n" + good.substr(19),
        many_args,  encode_hand_over({{std::string(kMaxHandOverBytes, 'a')}, "/"}),
        asking.substr(0, 23 + 7), asking_without_time,
    };
    for (const auto& c : cases) EXPECT_FALSE(decode_hand_over(c)) << c.size();
}

// The runtime folder is used only when it is this user's alone, and it is
// never changed; any other one gives way to the private temporary folder.
TEST(SingleInstanceFolder, OnlyAPrivateRuntimeFolderIsUsed) {
    test::TempDir temp;
    const std::string identifier = "app.corvane.test";
    const fs::path fallback = temp.path / (identifier + "-" + std::to_string(::geteuid()));
    struct Case {
        const char* name;
        mode_t mode;
        bool foreign;  // owned by another user (needs root to arrange)
        bool link;     // a symbolic link to such a folder
        bool used;
    };
    const Case cases[] = {
        {"private", 0700, false, false, true},
        {"open", 0755, false, false, false},
        {"group", 0770, false, false, false},
        {"foreign", 0700, true, false, false},
        {"linked", 0700, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.foreign && ::geteuid() != 0) continue;
        const fs::path folder = temp.path / c.name;
        fs::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        if (c.foreign) {
            ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
        }
        fs::path given = folder;
        if (c.link) {
            given = temp.path / (std::string(c.name) + "-link");
            fs::create_directory_symlink(folder, given);
        }
        const platform::Environment env(std::vector<platform::EnvVar>{
            {"XDG_RUNTIME_DIR", given.string()}, {"TMPDIR", temp.path.string()}});
        EXPECT_EQ(single_instance_folder(env, identifier).value(), c.used ? given : fallback);
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
    }
    const platform::Environment missing(std::vector<platform::EnvVar>{
        {"XDG_RUNTIME_DIR", (temp.path / "missing").string()}, {"TMPDIR", temp.path.string()}});
    EXPECT_EQ(single_instance_folder(missing, identifier).value(), fallback);
    EXPECT_FALSE(fs::exists(temp.path / "missing"));
}

TEST(SingleInstanceFolder, RuntimeFolderElseAPrivateTemporaryOne) {
    test::TempDir temp;
    const std::string identifier = "app.corvane.test";
    using Vars = std::vector<platform::EnvVar>;

    const fs::path own = temp.path / (identifier + "-" + std::to_string(::geteuid()));
    for (const auto& env :
         {platform::Environment(Vars{{"TMPDIR", temp.path}}),
          platform::Environment(Vars{{"XDG_RUNTIME_DIR", "relative"}, {"TMPDIR", temp.path}})}) {
        EXPECT_EQ(single_instance_folder(env, identifier).value(), own);
        struct stat st {};
        ASSERT_EQ(::lstat(own.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        // A folder of its own that others could enter is closed again.
        ::chmod(own.c_str(), 0755);
    }

    // Something else at that name is refused.
    fs::remove(own);
    fs::create_symlink(temp.path, own);
    EXPECT_FALSE(
        single_instance_folder(platform::Environment(Vars{{"TMPDIR", temp.path}}), identifier));
    fs::remove(own);
    std::ofstream(own) << "x";
    EXPECT_FALSE(
        single_instance_folder(platform::Environment(Vars{{"TMPDIR", temp.path}}), identifier));
    if (::geteuid() == 0) {
        fs::remove(own);
        fs::create_directory(own);
        ASSERT_EQ(::chown(own.c_str(), kNobody, kNobody), 0);
        EXPECT_FALSE(
            single_instance_folder(platform::Environment(Vars{{"TMPDIR", temp.path}}), identifier));
    }
}

// The socket is born with mode 0600 whatever the process's umask, and the
// umask is given back unchanged.
TEST(SingleInstanceSocket, IsMadeWithItsFinalMode) {
    test::TempDir folder;
    const fs::path path = folder.path / "mode.sock";
    const mode_t before = ::umask(0);
    auto listener = platform::listen_local(path);
    const mode_t after = ::umask(before);
    ASSERT_TRUE(listener) << listener.error();
    EXPECT_EQ(after, 0u);
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A listener that takes no connection (its process is stopped): fills its
// queue of connections not yet taken; the connections in it.
std::vector<platform::UniqueFd> fill_queue(const fs::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& path = socket.native();
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    std::vector<platform::UniqueFd> queued;
    for (int i = 0; i < 4096; ++i) {
        // A local connect that does not wait fails at once when the queue is full.
        platform::UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
            0) {
            EXPECT_EQ(errno, EAGAIN) << std::strerror(errno);
            break;
        }
        queued.push_back(std::move(client));
    }
    return queued;
}

// Whether the thread `tid` of this process waits in connect().
bool waits_in_connect(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return in >> number && number == SYS_connect;
}

// A connect to a listener whose queue is full waits for room until its
// deadline and no longer; room made while it waits lets it through.
TEST(LocalConnect, AFullQueueIsWaitedForUntilTheDeadline) {
    test::TempDir folder;
    const fs::path path = folder.path / "full.sock";
    auto listener = platform::listen_local(path);
    ASSERT_TRUE(listener) << listener.error();
    const auto queued = fill_queue(path);
    ASSERT_FALSE(queued.empty());
    ASSERT_LT(queued.size(), 4096u);

    std::atomic<pid_t> tid{0};
    auto connect_within = [&](std::chrono::steady_clock::duration wait) {
        return std::async(std::launch::async, [&tid, &path, wait] {
            tid = ::gettid();
            return platform::connect_local(path, std::chrono::steady_clock::now() + wait);
        });
    };
    // A connect that never gave up would hold the test: closing the listener
    // lets it go.
    auto ended = [&](auto& attempt) {
        if (attempt.wait_for(test::kHangGuard) == std::future_status::ready) return true;
        listener->reset();
        return false;
    };

    auto bounded = connect_within(200ms);
    ASSERT_TRUE(ended(bounded));
    auto given_up = bounded.get();
    ASSERT_TRUE(given_up) << given_up.error();
    EXPECT_FALSE(*given_up);

    auto waiting = connect_within(test::kHangGuard);
    ASSERT_TRUE(test::wait_for([&] { return tid != 0 && waits_in_connect(tid); }));
    // The listener takes one: the waiting connect gets its place.
    const platform::UniqueFd taken(::accept4(listener->get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(taken);
    ASSERT_TRUE(ended(waiting));
    auto connected = waiting.get();
    ASSERT_TRUE(connected) << connected.error();
    EXPECT_TRUE(*connected);

    // No listener at all is an error at once, not a wait.
    listener->reset();
    auto refused = platform::connect_local(path, std::chrono::steady_clock::now() + test::kHangGuard);
    EXPECT_FALSE(refused);
}

// An asker whose window holds the lock but takes no connection (stopped,
// say) gives up within its own time and reports no answer: it must not act
// beside a window that may take the next connection.
TEST(LocalConnect, AnAskerToAWindowThatTakesNoConnectionIsUnanswered) {
    test::TempDir folder;
    auto lock = platform::try_lock_file(folder.path / "app.corvane.test.lock");
    ASSERT_TRUE(lock && *lock);
    const fs::path socket = folder.path / "app.corvane.test.sock";
    auto listener = platform::listen_local(socket);
    ASSERT_TRUE(listener) << listener.error();
    const auto queued = fill_queue(socket);
    ASSERT_FALSE(queued.empty());
    // The window's time to act ends 300 ms after the ask.
    const auto wait = kHandOverAnswerAfterAct + kHandOverAnswerMargin + 300ms;
    auto asked = std::async(std::launch::async, [&] {
        return ask_running_instance(folder.path, "app.corvane.test", {"corvane-desktop", "x"},
                                    wait);
    });
    if (asked.wait_for(test::kHangGuard) != std::future_status::ready) listener->reset();
    EXPECT_EQ(asked.get(), (Asked{Asked::Kind::Unanswered, {}}));
}

// What the first instance's handler received.
struct Received {
    std::mutex mutex;
    std::vector<HandOver> hand_overs;
    std::thread::id thread;

    std::size_t count() {
        std::lock_guard lock(mutex);
        return hand_overs.size();
    }
};

class TwoInstances : public testing::Test {
protected:
    // The first instance, running its loop.
    void start_first(AskingHandler asked = {},
                     std::chrono::milliseconds act_wait = kHandOverActWait) {
        first_plugin_ = std::make_shared<SingleInstancePlugin>(
            [this](App&, const std::vector<std::string>& args, const fs::path& cwd) {
                std::lock_guard lock(received_.mutex);
                received_.hand_overs.push_back({args, cwd});
                received_.thread = std::this_thread::get_id();
            },
            SingleInstanceOptions{
                .folder = folder_.path, .handed_over = {}, .asked = asked, .act_wait = act_wait});
        Builder builder;
        builder.command_line({"corvane-desktop"}).plugin(first_plugin_);
        auto app = builder.build(test::context_with({}), first_backend_);
        ASSERT_TRUE(app) << app.error();
        first_.emplace(*app);
        run_.emplace(*first_, first_backend_);
    }

    // A later instance with these arguments; its role once built.
    SingleInstancePlugin::Role start_later(std::vector<std::string> args) {
        bool handed_over = false;
        auto plugin = std::make_shared<SingleInstancePlugin>(
            [](App&, const std::vector<std::string>&, const fs::path&) {},
            SingleInstanceOptions{.folder = folder_.path,
                                  .handed_over = [&] { handed_over = true; },
                                  .asked = {},
                                  .act_wait = kHandOverActWait});
        Builder builder;
        builder.command_line(std::move(args)).plugin(plugin);
        auto app = builder.build(test::context_with({}), std::make_shared<test::HeadlessBackend>());
        EXPECT_TRUE(app);
        EXPECT_EQ(handed_over, plugin->role() == SingleInstancePlugin::Role::HandedOver);
        return plugin->role();
    }
    bool start_second(std::vector<std::string> args) {
        return start_later(std::move(args)) == SingleInstancePlugin::Role::HandedOver;
    }

    bool wait_for_hand_overs(std::size_t n) {
        return first_backend_->wait_until([&] { return received_.count() >= n; });
    }

    fs::path socket() const { return folder_.path / "app.corvane.test.sock"; }
    fs::path lock_file() const { return folder_.path / "app.corvane.test.lock"; }

    test::TempDir folder_;
    Received received_;
    std::shared_ptr<SingleInstancePlugin> first_plugin_;
    std::shared_ptr<test::HeadlessBackend> first_backend_ =
        std::make_shared<test::HeadlessBackend>();
    std::optional<App> first_;
    std::optional<test::HeadlessRun> run_;
};

TEST_F(TwoInstances, TheSecondHandsItsArgumentsAndFolderToTheFirst) {
    start_first();
    EXPECT_EQ(first_plugin_->role(), SingleInstancePlugin::Role::First);
    EXPECT_EQ(first_plugin_->socket_path(), socket());

    EXPECT_TRUE(start_second({"corvane-desktop", "corvane://open?session=abc"}));
    EXPECT_TRUE(start_second({"corvane-desktop"}));
    ASSERT_TRUE(wait_for_hand_overs(2));

    std::lock_guard lock(received_.mutex);
    const fs::path cwd = fs::current_path();
    EXPECT_EQ(received_.hand_overs,
              (std::vector<HandOver>{{{"corvane-desktop", "corvane://open?session=abc"}, cwd},
                                     {{"corvane-desktop"}, cwd}}));
    // The handler runs on the first instance's main thread.
    std::thread::id main_thread;
    first_backend_->on_main([&] { main_thread = std::this_thread::get_id(); });
    EXPECT_EQ(received_.thread, main_thread);
}

// A hand-over that asks waits for the first instance's answer, given later
// from any thread; the plain handler never sees it.
TEST_F(TwoInstances, AnAskingHandOverGetsTheAnswerOfTheFirst) {
    EXPECT_EQ(ask_running_instance(folder_.path, "app.corvane.test", {"corvane-desktop"}),
              Asked{});
    std::vector<std::thread> answering;
    start_first([&](App&, const HandOver& asked, HandOverAnswer answer) {
        EXPECT_TRUE(asked.asks);
        answering.emplace_back([answer, word = asked.args.back()] { answer("seen " + word); });
    });
    EXPECT_EQ(ask_running_instance(folder_.path, "app.corvane.test",
                                   {"corvane-desktop", "--notify", "{}"}),
              (Asked{Asked::Kind::Answered, "seen {}"}));
    EXPECT_EQ(received_.count(), 0u);
    first_backend_->on_main([&] {
        for (auto& thread : answering) thread.join();
    });
}

// Without an asking handler the first closes without an answer, as an
// instance of an earlier release does: its asker then acts by itself.
TEST_F(TwoInstances, AnAskingHandOverWithoutAnAskingHandlerIsNotTaken) {
    start_first();
    EXPECT_EQ(ask_running_instance(folder_.path, "app.corvane.test", {"corvane-desktop", "x"}),
              Asked{});
    EXPECT_EQ(received_.count(), 0u);
}

// A handler that declines leaves its asker to act; one that lets its
// answer go unanswered tells it that it came too late.
TEST_F(TwoInstances, AnAskingHandlerThatDeclinesOrNeverAnswers) {
    start_first([](App&, const HandOver& asked, HandOverAnswer answer) {
        if (asked.args.back() == "decline") answer.decline();
    });
    EXPECT_EQ(
        ask_running_instance(folder_.path, "app.corvane.test", {"corvane-desktop", "decline"}),
        Asked{});
    EXPECT_EQ(ask_running_instance(folder_.path, "app.corvane.test", {"corvane-desktop", "drop"}),
              (Asked{Asked::Kind::Answered, std::string(kHandOverLate)}));
}

// Keeps the first instance's main thread busy until released (or the test ends).
class BusyMainThread {
public:
    explicit BusyMainThread(const App& app) {
        EXPECT_TRUE(app.run_on_main_thread([this] {
            busy_.set_value();
            released_.get_future().wait();
        }));
        busy_.get_future().wait();
    }
    ~BusyMainThread() { release(); }
    BusyMainThread(const BusyMainThread&) = delete;
    BusyMainThread& operator=(const BusyMainThread&) = delete;
    void release() {
        if (!done_.exchange(true)) released_.set_value();
    }

private:
    std::promise<void> busy_;
    std::promise<void> released_;
    std::atomic<bool> done_{false};
};

// A connection to the listener at `socket`; an empty one when it took none.
platform::UniqueFd connect_to(const fs::path& socket) {
    auto client =
        platform::connect_local(socket, std::chrono::steady_clock::now() + test::kHangGuard);
    EXPECT_TRUE(client && *client) << (client ? "not taken" : client.error());
    return client && *client ? std::move(**client) : platform::UniqueFd();
}

// A plain hand-over of `args`, exchanged directly: the acknowledgement.
std::string plain_exchange(const fs::path& socket, const std::vector<std::string>& args) {
    const auto deadline = std::chrono::steady_clock::now() + test::kHangGuard;
    const auto client = connect_to(socket);
    if (!client) return "no connection";
    if (!platform::write_all(client.get(), encode_hand_over({args, "/"}), deadline)) return "?";
    ::shutdown(client.get(), SHUT_WR);
    return platform::read_to_end(client.get(), 16, deadline).value_or("?");
}

// While the main thread is busy the listener still takes hand-overs, and
// one that asks is never acted on once its asker has given up, whatever
// time the first instance would still allow it.
TEST_F(TwoInstances, ABusyMainThreadHoldsNoHandOverAndNoAskerThatGaveUpIsServed) {
    std::atomic<int> served{0};
    start_first([&](App&, const HandOver&, HandOverAnswer answer) {
        ++served;
        answer("served");
    });
    BusyMainThread busy(*first_);
    EXPECT_EQ(ask_running_instance(folder_.path, "app.corvane.test", {"corvane-desktop", "x"},
                                   200ms),
              (Asked{Asked::Kind::Unanswered, {}}));
    EXPECT_EQ(plain_exchange(socket(), {"corvane-desktop", "while-busy"}), "ok");
    busy.release();
    ASSERT_TRUE(wait_for_hand_overs(1));
    // The asking hand-over came to the main thread first.
    EXPECT_EQ(served, 0);
    EXPECT_EQ(ask_running_instance(folder_.path, "app.corvane.test", {"corvane-desktop", "y"}),
              (Asked{Asked::Kind::Answered, "served"}));
}

// Past the first instance's own time (none here) its asker, still waiting,
// hears that it came too late, and the handler never sees it.
TEST_F(TwoInstances, AnAskingHandOverPastTheFirstsTimeIsAnsweredLate) {
    std::atomic<int> served{0};
    start_first(
        [&](App&, const HandOver&, HandOverAnswer answer) {
            ++served;
            answer("served");
        },
        0ms);
    EXPECT_EQ(ask_running_instance(folder_.path, "app.corvane.test", {"corvane-desktop", "x"}),
              (Asked{Asked::Kind::Answered, std::string(kHandOverLate)}));
    EXPECT_EQ(served, 0);
}

// A peer that holds the listener while an asker's own time runs out keeps
// the window from ever acting on that asker, whatever time the window would
// still allow it: the asker, still waiting, hears that it came too late.
TEST_F(TwoInstances, AnAskerWhoseTimeRanOutWhileAPeerHeldTheListenerIsAnsweredLate) {
    std::atomic<int> served{0};
    start_first([&](App&, const HandOver&, HandOverAnswer answer) {
        ++served;
        answer("served");
    });
    const auto guard = std::chrono::steady_clock::now() + test::kHangGuard;
    // Taken first, and read until it ends.
    auto holder = connect_to(socket());
    ASSERT_TRUE(holder);
    ASSERT_TRUE(platform::write_now(holder.get(), "corvane-instance"));
    auto asker = connect_to(socket());
    ASSERT_TRUE(asker);
    const auto act_until = std::chrono::steady_clock::now() + 100ms;
    ASSERT_TRUE(platform::write_all(
        asker.get(), encode_hand_over({{"corvane-desktop", "x"}, "/", true, act_until}), guard));
    ::shutdown(asker.get(), SHUT_WR);
    while (std::chrono::steady_clock::now() <= act_until) std::this_thread::sleep_until(act_until);
    holder.reset();
    EXPECT_EQ(platform::read_to_end(asker.get(), 16, guard).value_or("?"), kHandOverLate);
    EXPECT_EQ(served, 0);
    // An asker with time left is served.
    EXPECT_EQ(ask_running_instance(folder_.path, "app.corvane.test", {"corvane-desktop", "y"}),
              (Asked{Asked::Kind::Answered, "served"}));
    EXPECT_EQ(served, 1);
}

// The asker gives the window until its own wait ends, less the time an
// answer may take and a margin.
TEST_F(TwoInstances, AnAskerPutsInTheHandOverTheTimeItLeavesTheWindow) {
    auto lock = platform::try_lock_file(lock_file());
    ASSERT_TRUE(lock && *lock);
    auto listener = platform::listen_local(socket());
    ASSERT_TRUE(listener) << listener.error();
    auto wake = platform::make_wake_pipe();
    ASSERT_TRUE(wake) << wake.error();
    const auto before = std::chrono::steady_clock::now();
    auto asked = std::async(std::launch::async, [&] {
        return ask_running_instance(folder_.path, "app.corvane.test",
                                    {"corvane-desktop", "--notify", "{}"}, 9s);
    });
    std::optional<HandOver> received;
    {
        auto accepted = platform::accept_local(listener->get(), wake->first.get());
        ASSERT_TRUE(accepted && *accepted);
        const platform::UniqueFd connection = std::move(**accepted);
        const auto bytes =
            platform::read_to_end(connection.get(), kMaxHandOverBytes,
                                  std::chrono::steady_clock::now() + test::kHangGuard);
        ASSERT_TRUE(bytes) << bytes.error();
        received = decode_hand_over(*bytes);
    }  // closed unanswered, as by a window that does not take it
    const auto after = std::chrono::steady_clock::now();
    EXPECT_EQ(asked.get(), Asked{});
    ASSERT_TRUE(received);
    EXPECT_TRUE(received->asks);
    EXPECT_EQ(received->args, (std::vector<std::string>{"corvane-desktop", "--notify", "{}"}));
    const auto left = 9s - kHandOverAnswerAfterAct - kHandOverAnswerMargin;
    EXPECT_GE(received->act_until, before + left);
    EXPECT_LE(received->act_until, after + left);
}

// The listener bounds the whole exchange with a peer, not each read: one
// that sends a byte now and then is cut off, and the next is taken.
TEST_F(TwoInstances, APeerThatTricklesIsCutOffAndTheNextIsTaken) {
    start_first();
    auto client = connect_to(socket());
    ASSERT_TRUE(client);
    const std::string message = encode_hand_over({{"corvane-desktop", "trickled"}, "/"});
    bool cut = false;
    const auto guard = std::chrono::steady_clock::now() + test::kHangGuard;
    for (std::size_t i = 0; !cut && std::chrono::steady_clock::now() < guard; ++i) {
        cut = platform::peer_closed(client.get()) ||
              !platform::write_now(client.get(), message.substr(i % message.size(), 1));
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(cut);
    EXPECT_TRUE(start_second({"corvane-desktop", "after-trickle"}));
    ASSERT_TRUE(wait_for_hand_overs(1));
    std::lock_guard lock(received_.mutex);
    EXPECT_EQ(received_.hand_overs[0].args,
              (std::vector<std::string>{"corvane-desktop", "after-trickle"}));
}

TEST_F(TwoInstances, ASocketLeftBehindIsReplacedAndAnEndedFirstFreesTheName) {
    {
        // A socket file whose listener is gone, as a killed instance leaves it.
        auto stale = platform::listen_local(socket());
        ASSERT_TRUE(stale) << stale.error();
    }
    ASSERT_TRUE(fs::exists(socket()));
    start_first();
    EXPECT_EQ(first_plugin_->role(), SingleInstancePlugin::Role::First);
    EXPECT_TRUE(start_second({"corvane-desktop", "after-stale"}));
    ASSERT_TRUE(wait_for_hand_overs(1));

    // The first instance ends: its socket goes, and the next start is the first again.
    run_.reset();
    first_.reset();
    first_plugin_.reset();
    EXPECT_FALSE(fs::exists(socket()));
    EXPECT_EQ(start_later({"corvane-desktop"}), SingleInstancePlugin::Role::First);

    // A plain file where the socket belongs is replaced too.
    std::ofstream(socket()) << "left over";
    first_backend_ = std::make_shared<test::HeadlessBackend>();
    start_first();
    EXPECT_EQ(first_plugin_->role(), SingleInstancePlugin::Role::First);
    EXPECT_TRUE(start_second({"corvane-desktop", "after-file"}));
    ASSERT_TRUE(wait_for_hand_overs(2));
}

TEST_F(TwoInstances, UnreadableHandOversAreDroppedAndTheFirstKeepsListening) {
    start_first();
    for (const std::string& junk :
         {std::string("hello"), std::string(), encode_hand_over({{"x"}, "/"}) + "trailing"}) {
        auto client = connect_to(socket());
        ASSERT_TRUE(client);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        ASSERT_TRUE(platform::write_all(client.get(), junk, deadline));
        ::shutdown(client.get(), SHUT_WR);
        // No answer: the first instance closes without acknowledging.
        EXPECT_EQ(platform::read_to_end(client.get(), 16, deadline).value_or("?"), "");
    }
    EXPECT_TRUE(start_second({"corvane-desktop", "valid"}));
    ASSERT_TRUE(wait_for_hand_overs(1));
    std::lock_guard lock(received_.mutex);
    ASSERT_EQ(received_.hand_overs.size(), 1u);
    EXPECT_EQ(received_.hand_overs[0].args, (std::vector<std::string>{"corvane-desktop", "valid"}));
}

// Node.js, as this user or as another one (it drops root itself).
test::RunResult run_node(const std::string& script, const std::string& argument, bool as_nobody,
                         std::optional<std::string> input = std::nullopt) {
    const std::string prelude = as_nobody ? "process.setgid(65534); process.setuid(65534);\n" : "";
    return test::run_program("node", {"-e", prelude + script, argument}, {}, std::move(input), 60s);
}

TEST_F(TwoInstances, TheFirstTakesHandOversOnlyFromItsOwnUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    ::chmod(folder_.path.c_str(), 0777);
    start_first();
    ::chmod(socket().c_str(), 0777);

    const std::string client = R"JS(
        const net = require("net");
        let input = "", answer = "";
        process.stdin.on("data", (d) => { input += d; });
        process.stdin.on("end", () => {
            const socket = net.connect(process.argv[1]);
            socket.on("connect", () => socket.end(Buffer.from(input, "hex")));
            socket.on("data", (d) => { answer += d; });
            socket.on("close", () => process.stdout.write("answer:" + answer));
            socket.on("error", () => {});  // a refused writer may see its pipe broken
        });
    )JS";
    const std::string message = encode_hand_over({{"corvane-desktop", "hello"}, "/"});
    std::string hex;
    for (const unsigned char c : message) {
        static constexpr char digits[] = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 0xF];
    }
    const auto refused = run_node(client, socket(), true, hex);
    EXPECT_EQ(refused.out, "answer:") << refused.err;

    // The same message from this user is taken, and it is the only one taken.
    const auto taken = run_node(client, socket(), false, hex);
    EXPECT_EQ(taken.out, "answer:ok") << taken.err;
    ASSERT_TRUE(wait_for_hand_overs(1));
    std::lock_guard lock(received_.mutex);
    EXPECT_EQ(received_.hand_overs.size(), 1u);
}

TEST_F(TwoInstances, NothingIsHandedToAListenerOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    ::chmod(folder_.path.c_str(), 0777);
    // The name is taken (its lock is held here) and another user listens on the socket.
    auto held = platform::try_lock_file(lock_file());
    ASSERT_TRUE(held && *held);

    const std::string server = R"JS(
        const net = require("net");
        let got = 0;
        const server = net.createServer((socket) => {
            socket.on("data", (d) => { got += d.length; });
            socket.on("close", () => { process.stdout.write("got:" + got); server.close(); });
        });
        server.listen(process.argv[1]);
    )JS";
    std::atomic<bool> ended{false};
    test::RunResult stranger;
    std::thread runner([&] {
        stranger = run_node(server, socket(), true);
        ended = true;
    });
    while (!fs::exists(socket()) && !ended) std::this_thread::sleep_for(10ms);

    // The later instance connects, sees another user and goes on alone.
    EXPECT_EQ(start_later({"corvane-desktop", "secret-link"}), SingleInstancePlugin::Role::Alone);
    runner.join();
    EXPECT_EQ(stranger.out, "got:0") << stranger.err;
}

}  // namespace
}  // namespace corvane::fw
