/*
 * Runs the helper as a child process and exchanges numbered JSON requests and replies with it over
 * pipes, one at a time. Writing a request and reading its reply share one deadline, and passing a
 * bound halts the helper for good. Halting and stopping both end the process through end_process,
 * and either flag makes later requests fail before they touch the pipes.
 */
#include "browser/import/helper_process.h"

#include <utility>

namespace corvane::browser {

SessionHelper hold_in_session(std::unique_ptr<HelperProcess> helper) {
    // Ownership passes to the session's holder. Its deleter runs the destructor, which stops the
    // helper.
    return SessionHelper(helper.release(),
                         HelperProcessEnd{[](HelperProcess* held) { delete held; }});
}

HelperProcess::HelperProcess(platform::Child child, std::shared_ptr<HelperPid> pid,
                             WireLimits limits)
    : pid_(pid ? std::move(pid) : std::make_shared<HelperPid>()),
      replies_(std::make_unique<ReplyLines>(
          std::make_unique<PipeReplySource>(child.take_stdout()), limits.max_line_bytes)),
      requests_(std::make_unique<PipeRequestSink>(child.take_stdin())),
      limits_(limits) {
    // `pid_` is not null here, since a holder is made when none is given. The id is read before
    // the child is moved away.
    pid_->hold(child.pid(), child.own_group());
    child_.emplace(std::move(child));
}

HelperProcess::HelperProcess(std::unique_ptr<ReplySource> replies,
                             std::unique_ptr<RequestSink> requests, WireLimits limits)
    : replies_(std::make_unique<ReplyLines>(std::move(replies), limits.max_line_bytes)),
      requests_(std::move(requests)),
      limits_(limits) {}

HelperProcess::~HelperProcess() {
    stop_helper_process(*this);
}

void HelperProcess::end_process() {
    // The shared id is cleared before the child is reaped. After the reap the system may reuse the
    // number, and a cancellation could then kill an unrelated process.
    if (pid_) pid_->clear();
    if (child_) {
        // Not reaped yet, so the id and its process group are still the
        // helper's: the whole group goes, whether the helper itself still
        // runs or not (a child of its may hold its output open).
        (void)child_->kill();
        (void)child_->wait();
    }
    // Both pointers are null from here on, so a request must test the flags before using them.
    requests_.reset();
    replies_.reset();
}

void HelperProcess::halt() {
    halted_ = true;
    end_process();
}

Result<std::unique_ptr<HelperProcess>> start_helper_process(platform::Command command,
                                                            std::shared_ptr<HelperPid> pid,
                                                            WireLimits limits) {
    // Replaces the command's own settings for both streams, because the constructor takes both
    // pipe ends from the child.
    command.in = platform::Stdio::pipe();
    command.out = platform::Stdio::pipe();
    auto child = platform::spawn(std::move(command));
    if (!child) return fail(child.error());
    return std::make_unique<HelperProcess>(std::move(*child), std::move(pid), limits);
}

HelperResult send_helper_request(HelperProcess& helper, std::string_view op, Json args,
                                 std::optional<std::chrono::milliseconds> limit) {
    // The number advances even if the request then fails, so a later request does not reuse it and
    // a late reply cannot pass for the newer one.
    const std::uint64_t id = ++helper.last_request_id;
    if (helper.halted_ || helper.stopped_) return std::unexpected(helper_stopped_error());

    // With a limit of 1000 ms, a write that takes 300 ms leaves 700 ms for the reply.
    const Deadline deadline =
        std::chrono::steady_clock::now() + limit.value_or(helper.limits_.request_time);
    Json request = Json::object();
    request["args"] = std::move(args);
    request["id"] = id;
    request["op"] = op;

    const auto written = write_helper_request(*helper.requests_, request, deadline);
    // Drops the request, arguments included, before the wait for the reply.
    request = Json();
    if (!written) {
        if (written.error().kind == RequestWriteError::Kind::TimedOut) helper.halt();
        return std::unexpected(helper_stopped_error());
    }
    auto reply = read_helper_reply(*helper.replies_, id, deadline);
    if (reply) return std::move(*reply);
    if (reply.error() == ReplyStop::BoundPassed) helper.halt();
    return std::unexpected(helper_stopped_error());
}

void stop_helper_process(HelperProcess& helper) {
    // The destructor also comes through here after an explicit stop, and this flag turns that
    // second call into a no-op.
    if (helper.stopped_) return;
    helper.stopped_ = true;
    helper.end_process();
}

}  // namespace corvane::browser
