#include "framework/plugins/single_instance.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <type_traits>

#include "framework/core.h"
#include "framework/invoke.h"
#include "platform/local_socket.h"

namespace corvane::fw {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kHeader = "corvane-instance 1\n";
constexpr std::string_view kAskingHeader = "corvane-instance-ask 2\n";
constexpr std::string_view kAck = "ok";
// An asker's time crosses processes as the monotonic clock's nanoseconds.
static_assert(std::is_same_v<std::chrono::steady_clock::period, std::nano>);
// The whole exchange with a peer: its message read and acknowledged.
constexpr auto kPeerTimeout = 5000ms;
// While another process holds the lock but does not listen yet (it is
// starting) or any more (it is ending), try again for a few seconds.
constexpr int kAttempts = 50;
constexpr auto kAttemptPause = 100ms;

void report(const std::string& message) {
    std::fprintf(stderr, "[corvane-desktop] single instance: %s\n", message.c_str());
}

void put_u32(std::string& out, std::uint32_t n) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
}

std::optional<std::uint32_t> take_u32(std::string_view& in) {
    if (in.size() < 4) return std::nullopt;
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n = (n << 8) | static_cast<unsigned char>(in[i]);
    in.remove_prefix(4);
    return n;
}

void put_u64(std::string& out, std::uint64_t n) {
    put_u32(out, static_cast<std::uint32_t>(n >> 32));
    put_u32(out, static_cast<std::uint32_t>(n));
}

std::optional<std::uint64_t> take_u64(std::string_view& in) {
    const auto high = take_u32(in);
    if (!high) return std::nullopt;
    const auto low = take_u32(in);
    if (!low) return std::nullopt;
    return (std::uint64_t{*high} << 32) | *low;
}

std::optional<std::string> take_text(std::string_view& in) {
    const auto size = take_u32(in);
    if (!size || *size > in.size()) return std::nullopt;
    std::string text(in.substr(0, *size));
    in.remove_prefix(*size);
    return text;
}

// How an exchange with the running instance went: whether the whole
// hand-over was sent, and then its answer (empty when the peer closed without
// one) or the read's error.
struct Exchange {
    Status sent;
    Result<std::string> answer = std::string();
};

// Sends this process's command line and working folder as a hand-over (one
// that asks to be acted on before `act_until`, when given), ends the sending,
// and reads the answer: at most `limit` bytes by `deadline`.
Exchange exchange_hand_over(int connection, const std::vector<std::string>& command_line,
                            std::optional<platform::Deadline> act_until, std::size_t limit,
                            platform::Deadline deadline) {
    std::error_code error;
    const HandOver message{command_line, fs::current_path(error), act_until.has_value(),
                           act_until.value_or(platform::Deadline{})};
    const auto sending = std::chrono::steady_clock::now() + kPeerTimeout;
    Exchange exchange{platform::write_all(connection, encode_hand_over(message),
                                          std::min(sending, deadline))};
    if (!exchange.sent) return exchange;
    ::shutdown(connection, SHUT_WR);
    exchange.answer = platform::read_to_end(connection, limit, deadline);
    return exchange;
}

void end_process_after_hand_over() {
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace

// The listener, shared by the plug-in and its thread, so that it outlives
// whichever of them goes last.
struct SingleInstancePlugin::Server {
    platform::UniqueFd lock;
    platform::UniqueFd listener;
    platform::UniqueFd wake_read;
    platform::UniqueFd wake_write;
    fs::path socket;
    std::optional<std::pair<dev_t, ino_t>> identity;
};

// One hand-over that asks, from the listener taking it to its answer. The
// connection closes with the last owner: the closure on its way to the main
// thread, then the handler's copies of the answer.
struct HandOverAnswer::State {
    State(platform::UniqueFd taken, std::chrono::steady_clock::time_point until)
        : connection(std::move(taken)), deadline(until) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (handed) send(std::string(kHandOverLate));
    }

    [[nodiscard]] bool wanted() const {
        return std::chrono::steady_clock::now() < deadline &&
               !platform::peer_closed(connection.get());
    }

    // Writes without waiting: the answer is small and the connection's
    // buffer was made large enough for the largest one.
    void send(const std::string& text) {
        std::lock_guard lock(mutex);
        if (answered) return;
        answered = true;
        const bool fits = !text.empty() && text.size() <= kMaxHandOverAnswerBytes;
        (void)platform::write_now(connection.get(), fits ? text : std::string(kHandOverLate));
        ::shutdown(connection.get(), SHUT_RDWR);
    }

    const platform::UniqueFd connection;
    const std::chrono::steady_clock::time_point deadline;
    // Set on the main thread when a handler receives it.
    std::atomic<bool> handed{false};
    std::mutex mutex;
    bool answered = false;
};

bool HandOverAnswer::wanted() const { return state_->wanted(); }

void HandOverAnswer::operator()(std::string text) const { state_->send(text); }

void HandOverAnswer::decline() const {
    std::lock_guard lock(state_->mutex);
    state_->answered = true;
    ::shutdown(state_->connection.get(), SHUT_RDWR);
}

namespace {

// Hands a hand-over that asks to the main thread, which gives it to `asked`
// only while it is still wanted and otherwise answers that it came too late.
// Returns at once: the listener never waits on the main thread.
void take_asking(Backend& backend, const WeakApp& weak, const AskingHandler& asked,
                 platform::UniqueFd connection, HandOver hand_over,
                 std::chrono::milliseconds act_wait) {
    // Room for the largest answer, so that it is written without waiting.
    const int room = static_cast<int>(2 * kMaxHandOverAnswerBytes);
    (void)::setsockopt(connection.get(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    // Never past its asker's own time, whatever held the listener before.
    auto state = std::make_shared<HandOverAnswer::State>(
        std::move(connection),
        std::min(std::chrono::steady_clock::now() + act_wait, hand_over.act_until));
    // A closure dropped unrun (the loop has ended) closes unanswered.
    (void)backend.post([weak, asked, state, hand_over = std::move(hand_over)] {
        auto app = weak.lock();
        if (!app) return;
        state->handed = true;
        const HandOverAnswer answer(state);
        if (answer.wanted()) asked(*app, hand_over, answer);
    });
}

}  // namespace

std::string encode_hand_over(const HandOver& hand_over) {
    std::string out(hand_over.asks ? kAskingHeader : kHeader);
    if (hand_over.asks) {
        put_u64(out, static_cast<std::uint64_t>(hand_over.act_until.time_since_epoch().count()));
    }
    put_u32(out, static_cast<std::uint32_t>(hand_over.args.size()));
    const std::string& cwd = hand_over.cwd.native();
    put_u32(out, static_cast<std::uint32_t>(cwd.size()));
    out += cwd;
    for (const auto& arg : hand_over.args) {
        put_u32(out, static_cast<std::uint32_t>(arg.size()));
        out += arg;
    }
    return out;
}

std::optional<HandOver> decode_hand_over(std::string_view bytes) {
    if (bytes.size() > kMaxHandOverBytes) return std::nullopt;
    const bool asks = bytes.starts_with(kAskingHeader);
    if (!asks && !bytes.starts_with(kHeader)) return std::nullopt;
    bytes.remove_prefix(asks ? kAskingHeader.size() : kHeader.size());
    std::chrono::steady_clock::time_point act_until{};
    if (asks) {
        const auto nanoseconds = take_u64(bytes);
        if (!nanoseconds) return std::nullopt;
        act_until = std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(static_cast<std::int64_t>(*nanoseconds)));
    }
    const auto count = take_u32(bytes);
    if (!count || *count > kMaxHandOverArgs) return std::nullopt;
    auto cwd = take_text(bytes);
    if (!cwd) return std::nullopt;
    HandOver hand_over{{}, fs::path(std::move(*cwd)), asks, act_until};
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto arg = take_text(bytes);
        if (!arg) return std::nullopt;
        hand_over.args.push_back(std::move(*arg));
    }
    if (!bytes.empty()) return std::nullopt;
    return hand_over;
}

Result<fs::path> single_instance_folder(const platform::Environment& env,
                                        std::string_view identifier) {
    // The runtime folder only when it is this user's alone; anyone else who
    // can enter it could take the socket's name first.
    if (const auto runtime = env.get("XDG_RUNTIME_DIR");
        runtime && fs::path(*runtime).is_absolute() && platform::check_private_folder(*runtime)) {
        return fs::path(*runtime);
    }
    auto temp = env.get("TMPDIR");
    if (!temp || !fs::path(*temp).is_absolute()) temp = "/tmp";
    fs::path folder =
        fs::path(*temp) / (std::string(identifier) + "-" + std::to_string(::geteuid()));
    if (auto made = platform::ensure_private_folder(folder); !made) return fail(made.error());
    return folder;
}

SingleInstancePlugin::SingleInstancePlugin(SecondInstanceHandler handler,
                                           SingleInstanceOptions options)
    : handler_(std::move(handler)), options_(std::move(options)) {}

SingleInstancePlugin::~SingleInstancePlugin() {
    if (!server_) return;
    // Remove the socket while the lock is still held, and only when it is
    // still the one this instance bound.
    if (server_->identity && platform::file_identity(server_->socket) == server_->identity) {
        ::unlink(server_->socket.c_str());
    }
    (void)::write(server_->wake_write.get(), "x", 1);
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
}

Status SingleInstancePlugin::start(App& app) {
    auto folder = options_.folder ? Result<fs::path>(*options_.folder)
                                  : single_instance_folder(platform::Environment::current(),
                                                           app.config().identifier);
    if (!folder) {
        report(folder.error());
        return {};
    }
    const std::string& identifier = app.config().identifier;
    socket_path_ = *folder / (identifier + ".sock");
    const fs::path lock_path = *folder / (identifier + ".lock");

    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(kAttemptPause);
        auto lock = platform::try_lock_file(lock_path);
        if (!lock) {
            report(lock.error());
            return {};
        }
        if (*lock) {
            if (auto first = become_first(app, std::move(**lock)); !first) report(first.error());
            return {};
        }
        const auto deadline = std::chrono::steady_clock::now() + kPeerTimeout;
        auto connection = platform::connect_local(*socket_path_, deadline);
        if (!connection) continue;
        // It listens but takes no connection (it is stopped, or stuck): trying
        // again would only wait as long once more.
        if (!*connection) break;
        const auto owner = platform::peer_uid((*connection)->get());
        if (!owner || *owner != ::geteuid()) {
            report("the running instance belongs to another user; going on alone");
            return {};
        }
        if (!send_hand_over((*connection)->get(), app.command_line(), deadline)) continue;
        role_ = Role::HandedOver;
        if (options_.handed_over) {
            options_.handed_over();
        } else {
            end_process_after_hand_over();
        }
        return {};
    }
    report("the running instance does not answer; going on alone");
    return {};
}

Status SingleInstancePlugin::become_first(App& app, platform::UniqueFd lock) {
    auto listener = platform::listen_local(*socket_path_);
    if (!listener) return fail(listener.error());
    auto wake = platform::make_wake_pipe();
    if (!wake) return fail(wake.error());

    auto server = std::make_shared<Server>();
    server->lock = std::move(lock);
    server->listener = std::move(*listener);
    server->wake_read = std::move(wake->first);
    server->wake_write = std::move(wake->second);
    server->socket = *socket_path_;
    server->identity = platform::file_identity(server->socket);
    server_ = server;
    role_ = Role::First;

    // The thread posts to the main thread through the backend and never
    // holds the application: it must not be the one to let it go.
    thread_ = std::thread([server, backend = app.core()->backend, weak = app.weak(),
                           handler = handler_, asked = options_.asked,
                           act_wait = options_.act_wait] {
        for (;;) {
            auto accepted = platform::accept_local(server->listener.get(), server->wake_read.get());
            if (!accepted) {
                report(accepted.error());
                return;
            }
            if (!*accepted) return;  // woken: the plug-in is going away
            platform::UniqueFd connection = std::move(**accepted);
            const auto peer = platform::peer_uid(connection.get());
            if (!peer || *peer != ::geteuid()) {
                report("refused a hand-over from another user");
                continue;
            }
            const auto deadline = std::chrono::steady_clock::now() + kPeerTimeout;
            const auto bytes = platform::read_to_end(connection.get(), kMaxHandOverBytes, deadline);
            auto hand_over = bytes ? decode_hand_over(*bytes) : std::nullopt;
            if (!hand_over) {
                report("ignored a hand-over that could not be read");
                continue;
            }
            if (hand_over->asks) {
                // Without a handler it closes unanswered, and its asker acts alone.
                if (asked) take_asking(*backend, weak, asked, std::move(connection),
                                       std::move(*hand_over), act_wait);
                continue;
            }
            (void)platform::write_all(connection.get(), kAck, deadline);
            if (!handler) continue;
            (void)backend->post([weak, handler, hand_over = std::move(*hand_over)] {
                if (auto app_now = weak.lock()) handler(*app_now, hand_over.args, hand_over.cwd);
            });
        }
    });
    return {};
}

bool SingleInstancePlugin::send_hand_over(int connection,
                                          const std::vector<std::string>& command_line,
                                          std::chrono::steady_clock::time_point deadline) {
    // The answer only tells that the message was read; the hand-over counts either way.
    const auto exchange =
        exchange_hand_over(connection, command_line, std::nullopt, kAck.size(), deadline);
    if (!exchange.sent) {
        report("could not hand over to the running instance: " + exchange.sent.error());
        return false;
    }
    return true;
}

bool SingleInstancePlugin::handle(Invoke&, std::string_view) { return false; }

namespace {

// The running instance whose lock and socket are in `folder`, as reached by
// `deadline`.
struct Reached {
    // The connection, when one runs there, belongs to this user and took it.
    std::optional<platform::UniqueFd> connection;
    // One runs there and listens, but took no connection by the deadline.
    bool held = false;
};

Reached connect_to_running_instance(const fs::path& folder, std::string_view identifier,
                                    platform::Deadline deadline) {
    const std::string name(identifier);
    // Whoever holds the lock is the running instance; taking it means none runs.
    const auto lock = platform::try_lock_file(folder / (name + ".lock"));
    if (!lock || *lock) return {};
    auto connection = platform::connect_local(folder / (name + ".sock"), deadline);
    if (!connection) return {};
    if (!*connection) return {std::nullopt, true};
    const auto owner = platform::peer_uid((*connection)->get());
    if (!owner || *owner != ::geteuid()) return {};
    return {std::move(**connection)};
}

}  // namespace

Asked ask_running_instance(const fs::path& folder, std::string_view identifier,
                           const std::vector<std::string>& command_line,
                           std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Acted on only while the answer can still come before this start gives up.
    const auto act_until = deadline - kHandOverAnswerAfterAct - kHandOverAnswerMargin;
    // A connection taken after that time could only be answered late.
    const auto reached = connect_to_running_instance(folder, identifier, act_until);
    // A window that runs but takes no connection, stopped perhaps, may yet
    // take a later one: this start fails rather than act beside it.
    if (reached.held) return {Asked::Kind::Unanswered, {}};
    if (!reached.connection) return {};
    auto exchange = exchange_hand_over(reached.connection->get(), command_line, act_until,
                                       kMaxHandOverAnswerBytes, deadline);
    // A message that did not go out whole cannot be read there, so nothing acts on it.
    if (!exchange.sent) return {};
    if (!exchange.answer) return {Asked::Kind::Unanswered, {}};
    if (exchange.answer->empty()) return {};
    return {Asked::Kind::Answered, std::move(*exchange.answer)};
}

bool hand_over_to_running_instance(std::string_view identifier,
                                   const std::vector<std::string>& command_line) {
    const auto folder = single_instance_folder(platform::Environment::current(), identifier);
    if (!folder) return false;
    const auto deadline = std::chrono::steady_clock::now() + kPeerTimeout;
    const auto reached = connect_to_running_instance(*folder, identifier, deadline);
    return reached.connection &&
           SingleInstancePlugin::send_hand_over(reached.connection->get(), command_line, deadline);
}

}  // namespace corvane::fw
