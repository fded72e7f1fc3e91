/*
 * Builds the viewer child's command line and environment, spawns the child and decides after each
 * exit whether another one follows. start_viewer_runtime is the centre: under the lock of
 * app::ServerProcess it settles what to do, has build_viewer_command assemble the command, and
 * stores the new child. It then releases the lock, pushes any error text and hands the child's
 * output pipes to two detached reader threads. The restart history lives in the ViewerRun that all
 * starts of a run share, so the limit spans successive children.
 */
#include "viewer/supervisor.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <system_error>
#include <thread>

#include "common/diagnostic.h"
#include "common/text.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "app/state.h"
#include "url/form_urlencoded.h"
#include "viewer/child_env.h"
#include "viewer/output_protocol.h"
#include "viewer/output_readers.h"
#include "viewer/runtime_command.h"
#include "viewer/status.h"

namespace corvane::viewer {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeapOption = "--max-old-space-size";
constexpr double kMinHeapLimitMb = 256;
constexpr double kMaxHeapLimitMb = 4096;
constexpr std::string_view kSpeechHelper = "corvane-speech";

// The native-update switch: off on this platform.
constexpr bool kNativeUpdates = false;

// True when the normalised options name the heap option as a whole word:
// followed by the end, "=" or white space.
bool names_heap_limit(std::string_view options) {
    // The search runs on a copy in lower case with hyphens, the spelling of kHeapOption, so
    // "--Max_Old_Space_Size=512" is found too.
    std::string normalised(options);
    for (char& c : normalised) {
        if (c == '_') c = '-';
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const std::string_view copy = normalised;
    // A hit that is only the start of a longer word does not end the search: in
    // "--max-old-space-size-x --max-old-space-size=512" the first is followed by "-" and the
    // second one counts.
    for (std::size_t at = copy.find(kHeapOption); at != std::string_view::npos;
         at = copy.find(kHeapOption, at + 1)) {
        std::size_t next = at + kHeapOption.size();
        if (next == copy.size() || copy[next] == '=') return true;
        // White space may take several bytes, so a whole character is decoded;
        // node_options_with_heap_limit has repaired the text as UTF-8 before.
        if (text::is_white_space(text::decode_next(copy, next))) return true;
    }
    return false;
}

// A decimal floating-point number and nothing else; one "+" may lead.
std::optional<double> parse_decimal(std::string_view text) {
    // std::from_chars takes no leading "+", so it is removed here. In "+-300" it is left in place,
    // which makes the parse fail instead of yielding -300.
    if (text.starts_with('+') && !text.substr(1).starts_with('-')) text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end must be reached as well, or "512MB" would pass as 512.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

long heap_limit_mb(const std::optional<std::string>& requested) {
    if (!requested) return kDefaultHeapLimitMb;
    const auto value = parse_decimal(text::trim_white_space(*requested));
    // std::from_chars also reads "inf" and "nan", hence the finite test. The range is tested
    // before rounding: 300.5 becomes 301, but 4096.4 gives the default of 640 and not 4096.
    if (!value || !std::isfinite(*value) || *value < kMinHeapLimitMb || *value > kMaxHeapLimitMb) {
        return kDefaultHeapLimitMb;
    }
    return std::lround(*value);
}

// The first "token" pair of the known viewer address, when app::ViewerState can be used.
std::optional<std::string> restart_token(const fw::App& app) {
    const auto viewer = app.state<app::ViewerState>();
    if (!viewer) return std::nullopt;
    auto fields = viewer->fields.lock();
    if (fields.broken() || !fields->viewer_url) return std::nullopt;
    return url::QueryPairs::from_url(*fields->viewer_url).get("token");
}

// The viewer child's command, in the order its variables are given; the
// error is the text shown after "Could not start Corvane: ".
Result<platform::Command> build_viewer_command(const fw::App& app, const ViewerRun& run) {
    // The folders are resolved first, so a failure there returns before any command exists. The
    // environment is read once, and that one copy serves CORVANE_BIN, the child's base and the
    // lookups below.
    const ViewerSystem& system = run.system;
    const auto resources = system.resource_folder(app);
    if (!resources) return fail(resources.error());
    const auto executable = system.executable_path();
    if (!executable) return fail(executable.error());
    const platform::Environment env = system.environment();
    const auto corvane_bin = env.get("CORVANE_BIN");
    const auto folder = platform::parent_folder(*executable);
    if (!folder) return fail(std::string(kNoExecutableFolder));

    auto runtime = resolve_viewer_runtime_command(*resources, *folder, corvane_bin);
    if (!runtime) return fail(runtime.error());

    platform::Command command;
    command.program = runtime->program.string();
    command.base = env;
    // Comes before the set_env calls, so that what they set is added to the already sanitised
    // command, and the heap option is worked out from the values the child would get.
    sanitize_child_environment(command, env);
    command.set_env("NODE_OPTIONS",
                    node_options_with_heap_limit(
                        child_environment_value(command, "NODE_OPTIONS", env),
                        child_environment_value(command, "CORVANE_WEB_MAX_OLD_SPACE_MB", env)));
    command.set_env("CORVANE_WEB_HEAP_CHILD", "1");
    if (auto token = restart_token(app)) command.set_env("CORVANE_WEB_RESTART_TOKEN", *token);

    // The runtime's own arguments must come first, since node takes the script path before the
    // script's arguments: "node x.js web --port 4000 ...". A runtime that is itself the program
    // starts straight with "web".
    for (const auto& arg : runtime->args) command.args.push_back(arg.string());
    command.args.insert(command.args.end(),
                        {"web", "--port", std::to_string(run.port), "--no-open", "--parent-pipe"});
    command.in = platform::Stdio::pipe();
    command.out = platform::Stdio::pipe();
    command.err = platform::Stdio::pipe();

    if (auto path = build_child_path(runtime->program, env)) command.set_env("PATH", *path);
    const auto update = app.state<app::UpdateState>();
    if (update) command.set_env("CORVANE_DESKTOP_QUIT_TOKEN", update->desktop_token);
    // A development runtime from CORVANE_BIN gets none of these; of the two token variables it is
    // given the quit token alone.
    if (runtime->installed) {
        command.set_env("CORVANE_DESKTOP_BUNDLED", "1");
        command.set_env("CORVANE_DESKTOP_PID", std::to_string(system.shell_pid));
        if (kNativeUpdates) command.set_env("CORVANE_DESKTOP_NATIVE_UPDATES", "1");
        command.set_env("CORVANE_DESKTOP_NOTIFY", "1");
        if (update) command.set_env("CORVANE_DESKTOP_UPDATE_TOKEN", update->desktop_token);
    }
    // A bare program name has no folder: the helper is then looked for in
    // the current folder, which the child shares.
    const fs::path speech = runtime->program.parent_path() / kSpeechHelper;
    if (platform::is_regular_file(speech))
        command.set_env("CORVANE_SPEECH_HELPER", speech.string());
    return command;
}

// Starts a detached thread; false when the system has none to give.
template <class Body, class Context>
bool start_thread(Body body, Context context) {
    try {
        // Nobody joins the thread, so the context is moved in and must own whatever the body uses.
        std::thread(body, std::move(context)).detach();
        return true;
    } catch (const std::system_error& error) {
        diagnose(std::string("a viewer output reader could not be started: ") + error.what());
        return false;
    }
}

// What a restart call decided while it held the locks.
enum class Decision { Start, Settled, StillRunning };

}  // namespace

// The members are callables, so the environment and paths are looked up at the time of each call;
// the process id is taken once, here.
ViewerSystem real_viewer_system() {
    return ViewerSystem{
        .environment = [] { return platform::Environment::current(); },
        .resource_folder = [](const fw::App& app) { return app.resource_dir(); },
        .executable_path = [] { return platform::executable_path(); },
        .spawn = [](platform::Command command) { return platform::spawn(std::move(command)); },
        .steady_now = [] { return std::chrono::steady_clock::now(); },
        .sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
        .post_toast = {},  // the shell's setup connects its poster
        .shell_pid = ::getpid(),
    };
}

// The run is handed out as const, yet its history can still change, because ViewerRun holds it
// through a pointer.
std::shared_ptr<const ViewerRun> make_viewer_run(std::uint16_t port, ViewerSystem system) {
    auto run = std::make_shared<ViewerRun>();
    run->system = std::move(system);
    run->port = port;
    return run;
}

std::string node_options_with_heap_limit(const std::optional<std::string>& current,
                                         const std::optional<std::string>& requested) {
    const std::string options = repair_utf8(current.value_or(""));
    if (names_heap_limit(options)) return options;
    // Trimming before and after joining leaves no stray space: no options and no request give
    // "--max-old-space-size=640", while " --inspect " with "1024" gives "--inspect
    // --max-old-space-size=1024".
    std::string result(text::trim_white_space(options));
    result += " ";
    result += kHeapOption;
    result += "=" + std::to_string(heap_limit_mb(requested));
    return std::string(text::trim_white_space(result));
}

bool start_viewer_runtime(const fw::App& app, const std::shared_ptr<const ViewerRun>& run,
                          bool restart, pid_t expected_pid) {
    const auto server = app.state<app::ServerProcess>();
    if (!server || !run) return true;

    std::optional<std::string> status;  // pushed once the locks are released
    platform::UniqueFd out, err;
    pid_t pid = 0;
    {
        // Held from the decision until the child is stored, so two callers cannot both find the
        // slot empty and start a child each.
        auto slot = server->child.lock();
        if (slot.broken()) return true;

        Decision decision = Decision::Start;
        if (!restart) {
            if (slot->has_value()) decision = Decision::Settled;
        } else {
            // Locked after the child slot; any other code that takes both has to keep this order
            // to avoid a deadlock.
            auto history = run->history->lock();
            const auto now = run->system.steady_now();
            if (!slot->has_value() || (*slot)->process.pid() != expected_pid) {
                // Stopped by the quit, or another child runs now: not ours to restart.
                decision = Decision::Settled;
            } else if (auto ended = (*slot)->process.try_wait(); !ended) {
                // The slot keeps its child here, as it is not known whether the process has ended.
                status = std::string(kInspectFailedPrefix) + ended.error();
                decision = Decision::Settled;
            } else if (!ended->has_value()) {
                decision = Decision::StillRunning;
            } else {
                const int code = (*ended)->code;
                // The slot is emptied for any exit code, so an ended child is not taken for a
                // running one by a later first start.
                slot->reset();
                if (code == 0) {
                    decision = Decision::Settled;
                } else if (history.broken()) {
                    // Without its history the limit cannot be kept: recovery stops.
                    status = std::string(kRecoveryStopped);
                    decision = Decision::Settled;
                } else {
                    // Exits at 0, 10, 20, 30 and 40 s followed by one at 59 s make six and stop
                    // recovery. With the last at 60 s, the one at 0 s is dropped first, five
                    // remain and a new child starts.
                    while (!history->empty() && now - history->front() >= kRestartWindow) {
                        history->pop_front();
                    }
                    history->push_back(now);
                    if (history->size() >= kExitsThatStopRecovery) {
                        status = std::string(kRecoveryStopped);
                        decision = Decision::Settled;
                    }
                }
            }
        }
        if (decision == Decision::StillRunning) return false;

        if (decision == Decision::Start) {
            // app::ServerProcess stays held until the new child is stored: one start at a time.
            auto command = build_viewer_command(app, *run);
            // A command that could not be built is turned into a failed child, so both kinds of
            // failure get the same prefix below and leave the slot empty.
            auto child = command ? run->system.spawn(std::move(*command))
                                 : Result<platform::Child>(fail(command.error()));
            if (!child) {
                status = std::string(kStartFailedPrefix) + child.error();
            } else {
                // The process id and the pipe ends must be taken before the child is moved into
                // the slot. The write end of its standard input is stored beside it, so it stays
                // open as long as the slot holds the child.
                pid = child->pid();
                out = child->take_stdout();
                err = child->take_stderr();
                platform::UniqueFd in = child->take_stdin();
                *slot = app::ViewerChild{std::move(*child), std::move(in)};
            }
        }
    }
    if (status) push_viewer_status(app, *status, true);
    // Still 0 when no child was started, whether the matter was settled or the start failed; there
    // is then no output to read.
    if (pid == 0) return true;

    // Both readers share this buffer, which is why it is made before either thread starts.
    auto last_lines = std::make_shared<LastLinesBuffer>();
    start_thread(run_viewer_output_tail_thread,
                 ErrorReaderContext{app.weak(), std::move(err), last_lines});
    // The reader is given the process id so that its later restart call can name this child as
    // expected_pid; if the slot holds another child by then, that call changes nothing.
    start_thread(run_viewer_stdout_thread,
                 OutputReaderContext{app.weak(), std::move(out), last_lines, run, restart, pid});
    return true;
}

}  // namespace corvane::viewer
