#pragma once
// The import session seeded from a test: a helper put into BrowserShared's
// session, as no production path does, and a login import helper played by
// a thread of the test process over two pipes.
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "browser/import/helper_process.h"
#include "browser/model/shared.h"
#include "common/json.h"
#include "platform/fd.h"

namespace corvane::test {

// Puts `helper` into the session of `shared`, replacing any held there.
void install_helper(browser::BrowserShared& shared, std::unique_ptr<browser::HelperProcess> helper);

// The body of a reply for one request: {"ok": true, "result": ...} or
// {"ok": false, "error": {...}}; the helper adds the request's id.
Json helper_ok(Json result);
Json helper_error(std::string code, std::string message);

// A login import helper on a thread: it answers each request line with what
// `answer` returns for the request, records every request, and ends when its
// input closes or it is destroyed.
class InProcessHelper {
public:
    using Answer = std::function<Json(const std::string& op, const Json& args)>;

    explicit InProcessHelper(Answer answer);
    ~InProcessHelper();
    InProcessHelper(const InProcessHelper&) = delete;
    InProcessHelper& operator=(const InProcessHelper&) = delete;

    // The helper's process as the import session holds it; once.
    std::unique_ptr<browser::HelperProcess> process();

    // The requests received so far, in order: {"args", "id", "op"}.
    std::vector<Json> requests() const;
    // The ops of those requests.
    std::vector<std::string> ops() const;

private:
    void serve(platform::UniqueFd in, platform::UniqueFd out);

    Answer answer_;
    platform::UniqueFd request_write_;
    platform::UniqueFd reply_read_;
    platform::UniqueFd stop_write_;
    mutable std::mutex mutex_;
    std::vector<Json> requests_;  // guarded by mutex_
    std::thread thread_;
};

}  // namespace corvane::test

#include <optional>

#include "support/headless_backend.h"

namespace corvane::test {

// An application on the headless backend that manages `shared`, running on a
// thread of its own, for the import steps to publish through.
struct ImportApp {
    explicit ImportApp(std::shared_ptr<browser::BrowserShared> browser);
    ~ImportApp();

    std::shared_ptr<HeadlessBackend> backend = std::make_shared<HeadlessBackend>();
    std::shared_ptr<browser::BrowserShared> shared;
    std::optional<fw::App> app;
    std::optional<HeadlessRun> run;

    // Copies of the two slots.
    Json dialog() const;
    Json cookie_load() const;
};

}  // namespace corvane::test
