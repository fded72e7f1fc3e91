#pragma once
// What the tests of the imported sign-ins share: a login import helper whose
// table of operations is scripted, a headless application that manages a
// browser with two profiles, a settings file and a clock the test moves, a
// thread starter that runs or holds the work, and a record of every secret
// released.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "browser/model/agent_switch_worker.h"
#include "browser/model/helper_operations.h"
#include "browser/model/shared.h"
#include "framework/app.h"
#include "platform/threads.h"
#include "support/headless_backend.h"
#include "support/temp_dir.h"

namespace corvane::test {

inline const std::string kProfileA = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
inline const std::string kProfileB = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";

// A cookie of `domain` whose value is `value`.
browser::ImportedCookie cookie(std::string domain, std::string_view value);

// A helper whose operations answer what the test sets and log each call.
struct FakeLoginHelper {
    FakeLoginHelper();

    Result<browser::ImportedSiteList> listing = browser::ImportedSiteList{};
    // Made afresh for each reading: cookies move out of the helper.
    std::function<Result<std::vector<browser::ImportedCookie>>()> cookies = [] {
        return std::vector<browser::ImportedCookie>{};
    };
    Status cleared;

    std::vector<std::string> calls() const;

    browser::LoginImportHelper helper;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    void log(std::string call);
};

// The thread starter of the controls: runs the work at once, holds it for
// the test to run later, or refuses it.
struct Starter {
    enum class Mode { run, hold, refuse };
    Mode mode = Mode::run;
    std::vector<std::function<void()>> held;
    int started = 0;

    platform::StartThread function();
};

// Every secret buffer released while it lives: its size, whether it was all
// zeros when released, and on which thread.
struct ReleasedSecrets {
    struct Release {
        std::size_t size;
        bool wiped;
        std::thread::id thread;
    };
    ReleasedSecrets();
    ~ReleasedSecrets();
    std::vector<Release> taken() const;
};

// An application on the headless backend that manages a browser of two
// profiles (A "Work", B "Home") whose settings file lies in a temporary
// folder and is not written until something saves.
class SignInApp {
public:
    explicit SignInApp(const browser::BrowserSettings& extra = {});
    ~SignInApp();

    browser::BrowserSettings settings;  // what the model started from
    TempDir dir;
    std::filesystem::path settings_file;
    std::atomic<std::uint64_t> now_ms{1000};
    std::shared_ptr<browser::BrowserShared> shared;
    std::shared_ptr<HeadlessBackend> backend = std::make_shared<HeadlessBackend>();
    std::optional<fw::App> app;

    browser::BrowserModel& model() { return *shared->model; }
    // The `cookie_load` slot once the main thread has nothing queued.
    Json cookie_load();
    // The settings file as stored; none while it was never written.
    std::optional<Json> stored();
    // Ends the loop: main-thread posts are refused from then on.
    void end_loop();

private:
    std::optional<HeadlessRun> run_;
};

}  // namespace corvane::test
