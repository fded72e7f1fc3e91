#pragma once
// The running login import helper and the requests sent to it.
//
// Whoever holds a HelperProcess holds the import session's lock, so one
// request at most is outstanding. The helper's process id is also kept apart,
// in a HelperPid, so that a cancellation can kill the helper while a step
// still holds the session: the step's blocked read then sees the end of the
// output and its write sees a broken pipe.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "browser/import/helper_wire.h"
#include "browser/model/import_session.h"
#include "common/result.h"
#include "platform/process.h"

namespace corvane::browser {

class HelperProcess {
public:
    // A helper started as a child process with piped input and output.
    HelperProcess(platform::Child child, std::shared_ptr<HelperPid> pid, WireLimits limits = {});
    // A helper reached through a reply source and a request sink alone (an
    // in-process stand-in); it has no process to stop.
    HelperProcess(std::unique_ptr<ReplySource> replies, std::unique_ptr<RequestSink> requests,
                  WireLimits limits = {});
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;
    // Stops the helper as stop_helper_process does.
    ~HelperProcess();

    // The number of the most recent request; each request adds 1 first.
    std::uint64_t last_request_id = 0;

    // True once a request passed a bound: the helper was killed and reaped,
    // and every later request fails without being written.
    [[nodiscard]] bool halted() const { return halted_; }
    // The process, for a helper started as a child.
    [[nodiscard]] platform::Child* child() { return child_ ? &*child_ : nullptr; }

private:
    friend HelperResult send_helper_request(HelperProcess& helper, std::string_view op, Json args,
                                            std::optional<std::chrono::milliseconds> limit);
    friend void stop_helper_process(HelperProcess& helper);
    void halt();
    void end_process();

    std::optional<platform::Child> child_;
    std::shared_ptr<HelperPid> pid_;
    std::unique_ptr<ReplyLines> replies_;
    std::unique_ptr<RequestSink> requests_;
    WireLimits limits_;
    bool halted_ = false;
    bool stopped_ = false;
};

// The helper as the import session holds it: it ends as it would here.
SessionHelper hold_in_session(std::unique_ptr<HelperProcess> helper);

// Starts `command` as the helper, its input and output piped (close-on-exec,
// so no other child inherits them), and holds its id in `pid`.
Result<std::unique_ptr<HelperProcess>> start_helper_process(platform::Command command,
                                                            std::shared_ptr<HelperPid> pid,
                                                            WireLimits limits = {});

// Sends one request and waits for its reply, all within the request time.
// Any failure to write, the end of the output, a failed read or a line that
// is not UTF-8 gives helper_stopped_error and leaves the helper as it is. A
// reply line over the length bound, or no whole reply within the request
// time, gives the same error and kills and reaps the helper, which stays
// held: later requests fail alike.
// `limit`, when given, replaces the request time for this request.
HelperResult send_helper_request(HelperProcess& helper, std::string_view op, Json args,
                                 std::optional<std::chrono::milliseconds> limit = std::nullopt);

// Ends the helper: kills it unless it has ended, reaps it without a time
// limit and closes its pipes. Failures are ignored; a second call does nothing.
void stop_helper_process(HelperProcess& helper);

}  // namespace corvane::browser
