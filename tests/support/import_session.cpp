/*
 * Joins a test's answer function to the import session through pipes, and builds the application
 * that the import steps publish through. One pipe carries request lines to the helper thread, a
 * second carries its replies back, and a third exists to end the thread. The thread and the test
 * share the list of requests under a mutex, and the test gets copies of it.
 */
#include "support/import_session.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "browser/import/helper_process.h"
#include "browser/model/import_session.h"
#include "platform/pipe_io.h"
#include "support/wait_for.h"

namespace corvane::test {

namespace {

// The read end comes first, as pipe2 fills them; both are empty when it fails. O_CLOEXEC keeps the
// ends out of programs the test process starts, where an inherited write end would hide the end of
// file from the reader.
std::pair<platform::UniqueFd, platform::UniqueFd> make_pipe() {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    return {platform::UniqueFd(fds[0]), platform::UniqueFd(fds[1])};
}

}  // namespace

void install_helper(browser::BrowserShared& shared,
                    std::unique_ptr<browser::HelperProcess> helper) {
    *shared.import_session->helper.lock() = browser::hold_in_session(std::move(helper));
}

Json helper_ok(Json result) { return Json{{"ok", true}, {"result", std::move(result)}}; }

Json helper_error(std::string code, std::string message) {
    return Json{{"ok", false}, {"error", {{"code", std::move(code)}, {"message", std::move(message)}}}};
}

InProcessHelper::InProcessHelper(Answer answer) : answer_(std::move(answer)) {
    auto [request_read, request_write] = make_pipe();
    auto [reply_read, reply_write] = make_pipe();
    auto [stop_read, stop_write] = make_pipe();
    request_write_ = std::move(request_write);
    reply_read_ = std::move(reply_read);
    stop_write_ = std::move(stop_write);
    thread_ = std::thread([this, in = std::move(request_read), out = std::move(reply_write),
                           stop = std::move(stop_read)]() mutable {
        const int stop_fd = stop.get();
        std::string pending;
        char buffer[4096];
        for (;;) {
            pollfd fds[2] = {{in.get(), POLLIN, 0}, {stop_fd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Stop is looked at before input, so a request that arrives together with it stays
            // unanswered. Nothing is written to this pipe: the event is the hangup from closing
            // its write end.
            if (fds[1].revents != 0) return;
            const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            pending.append(buffer, static_cast<std::size_t>(n));
            // One read may bring several lines or part of one. After `{a}\n{b` the first line is
            // answered and `{b` waits in `pending` for the rest.
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                Json request = Json::parse(pending.substr(0, end), nullptr, false);
                pending.erase(0, end + 1);
                {
                    // Recorded before the answer is made, so a test that has seen a reply finds
                    // its request in the list. The lock ends before answer_ runs, which may
                    // therefore call requests() itself.
                    const std::lock_guard lock(mutex_);
                    requests_.push_back(request);
                }
                Json reply = answer_(request.value("op", ""), request.value("args", Json::object()));
                reply["id"] = request["id"];
                // A reader that went away gives EPIPE, never a SIGPIPE.
                if (!platform::write_within(out.get(), reply.dump() + "\n", kHangGuard)) return;
            }
        }
    });
}

// The stop pipe must close before the join: poll waits without a time limit, and the session may
// still hold the request pipe open. An answer in progress is finished first.
InProcessHelper::~InProcessHelper() {
    stop_write_.reset();  // the thread sees the end of the stop pipe
    thread_.join();
}

// Moves the session's two pipe ends out of this object, so a second call would have none left to
// give.
std::unique_ptr<browser::HelperProcess> InProcessHelper::process() {
    return std::make_unique<browser::HelperProcess>(
        std::make_unique<browser::PipeReplySource>(std::move(reply_read_)),
        std::make_unique<browser::PipeRequestSink>(std::move(request_write_)));
}

std::vector<Json> InProcessHelper::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::string> InProcessHelper::ops() const {
    std::vector<std::string> names;
    // A request without an op gives an empty name, which keeps the positions equal to those in
    // requests().
    for (const Json& request : requests()) names.push_back(request.value("op", ""));
    return names;
}

}  // namespace corvane::test

#include "framework/builder.h"
#include "support/framework_helpers.h"

namespace corvane::test {

// Returns only once the webview "browser" exists, and throws when the build fails or the wait runs
// out. `run` is made from `app`, so `app` has to be filled first.
ImportApp::ImportApp(std::shared_ptr<browser::BrowserShared> browser) : shared(std::move(browser)) {
    fw::Builder builder;
    builder.command_line({"corvane-desktop"});
    builder.manage(shared);
    auto built = builder.build(context_with({window_config("main"), window_config("browser")}, grant({}, {})), backend);
    if (!built) throw std::runtime_error(built.error());
    app.emplace(*built);
    run.emplace(*app, backend);
    // The windows of the configuration are made once the loop runs.
    if (!wait_for([&] { return backend->webview("browser").has_value(); })) {
        throw std::runtime_error("window browser was not made");
    }
}

// Ends the run while the application and the backend it was made from still exist.
ImportApp::~ImportApp() { run.reset(); }

Json ImportApp::dialog() const { return *shared->import_dialog.lock(); }
Json ImportApp::cookie_load() const { return *shared->cookie_load.lock(); }

}  // namespace corvane::test
