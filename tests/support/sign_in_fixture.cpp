/*
 * Builds what tests of imported cookies run against: a login helper whose three operations log the
 * call and return answers set by the test, a thread starter with three modes, a recorder of
 * released secrets, and an application around a browser model with two fixed profiles. The
 * callbacks of the helper, the starter and the clock capture `this`, so those objects must outlive
 * whatever calls them. The logged calls and the releases are guarded by mutexes and handed out as
 * copies, so a test can read them while another thread adds to them.
 */
#include "support/sign_in_fixture.h"

#include <algorithm>
#include <fstream>

#include "browser/broker/limits.h"
#include "framework/builder.h"
#include "platform/files.h"
#include "support/framework_helpers.h"

namespace corvane::test {

using namespace browser;

ImportedCookie cookie(std::string domain, std::string_view value) {
    ImportedCookie made;
    made.domain = std::move(domain);
    made.name = "sid";
    made.path = "/";
    made.value = SecretBytes(value);
    return made;
}

FakeLoginHelper::FakeLoginHelper() {
    helper.store_lookup = [](std::string_view) { return std::nullopt; };
    // The mutex member makes this type neither copyable nor movable, so the captured `this` holds
    // for as long as the object lives. The answers are read at the time of the call, so a test may
    // change them between calls.
    helper.operations.list_imported_sites = [this](const LoginImportHelper&,
                                                   std::string_view profile) {
        log("list " + std::string(profile));
        return listing;
    };
    helper.operations.read_imported_sign_ins =
        [this](const LoginImportHelper&, std::string_view profile, std::uint64_t revision,
               const TextSet& hosts) {
            // Profile p, revision 3 and hosts a and b are logged as `read p 3 a b`, with the hosts
            // in the set's own order.
            std::string call = "read " + std::string(profile) + " " + std::to_string(revision);
            for (const auto& host : hosts) call += " " + host;
            log(std::move(call));
            return cookies();
        };
    helper.operations.clear_imported_sign_ins =
        [this](const LoginImportHelper&, const std::optional<std::string>& profile) {
            log("clear " + profile.value_or("(all)"));
            return cleared;
        };
}

std::vector<std::string> FakeLoginHelper::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakeLoginHelper::log(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

platform::StartThread Starter::function() {
    return [this](std::function<void()> work) {
        // A refusal returns before the count, so `started` covers work that was run or held.
        if (mode == Mode::refuse) return false;
        ++started;
        if (mode == Mode::hold) {
            held.push_back(std::move(work));
        } else {
            // Runs on the caller's own thread and is finished before the caller learns that it was
            // started.
            work();
        }
        return true;
    };
}

namespace {

// The record is shared by the whole file, as the hook is a free function without an object. Let
// one ReleasedSecrets live at a time: a second would clear the first one's record, and the first
// to go would unhook both.
std::mutex released_mutex;
std::vector<ReleasedSecrets::Release> released;

void record_release(const char* bytes, std::size_t size) {
    // The bytes are inspected during the hook call and only the finding is kept. An empty buffer
    // counts as wiped.
    const bool wiped = std::all_of(bytes, bytes + size, [](char c) { return c == 0; });
    std::lock_guard lock(released_mutex);
    released.push_back({size, wiped, std::this_thread::get_id()});
}

}  // namespace

ReleasedSecrets::ReleasedSecrets() {
    {
        // The old record is cleared before the hook is set, so no release seen by this object is
        // lost.
        std::lock_guard lock(released_mutex);
        released.clear();
    }
    set_secret_release_hook(record_release);
}

ReleasedSecrets::~ReleasedSecrets() { set_secret_release_hook(nullptr); }

std::vector<ReleasedSecrets::Release> ReleasedSecrets::taken() const {
    std::lock_guard lock(released_mutex);
    return released;
}

SignInApp::SignInApp(const BrowserSettings& extra) : settings(extra) {
    // The fixed profiles go in front of those from `extra`, so A is the first and B the second.
    settings.profiles.insert(settings.profiles.begin(),
                             {{kProfileA, "Work"}, {kProfileB, "Home"}});
    settings_file = dir.path / "browser" / "settings.json";
    Broker broker(broker_limits().limits, 7824);
    for (const auto& profile : settings.profiles) {
        (void)add_browser_profile(broker, profile.id, profile.label);
    }
    // The time function adds now_ms at each reading: with the initial 1000 the clock stands one
    // hour and one second after the epoch.
    const auto base = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    BrokerClock clock(base, [this, base] { return base + std::chrono::milliseconds(now_ms.load()); });
    auto model = std::make_shared<BrowserModel>(settings_file, std::move(broker), settings, false,
                                                std::move(clock));
    shared = std::make_shared<BrowserShared>(std::nullopt, std::move(model));

    fw::Builder builder;
    builder.command_line({"corvane-desktop"});
    builder.manage(shared);
    auto built = builder.build(context_with({window_config("main")}), backend);
    if (!built) throw std::runtime_error(built.error());
    app.emplace(*built);
    run_.emplace(*app, backend);
}

// The loop is ended explicitly while the application, the backend and the shared state still
// exist.
SignInApp::~SignInApp() { end_loop(); }

Json SignInApp::cookie_load() {
    // Queued main-thread work may still change the slot, so it is run before the slot is copied.
    backend->run_until_idle();
    return *shared->cookie_load.lock();
}

std::optional<Json> SignInApp::stored() {
    auto text = platform::read_file(settings_file);
    if (!text) return std::nullopt;
    return Json::parse(*text);
}

void SignInApp::end_loop() { run_.reset(); }

}  // namespace corvane::test
