#pragma once
// The built-in browser's shared state: `BrowserShared`, handed to the
// application's managed state once at start, and the `BrowserModel` inside it
// with one lock per group. Every lock is a `Guarded`; a broken mark is
// ignored: the data it holds is used as it is.
//
// Lock order: `save_browser_settings` holds the broker lock, then the
// `profile_store` lock, and takes the other groups' locks one at a time while
// it holds both. Everything else takes one group lock at a time, copies or
// changes, and releases it before it calls anything else (and never saves or
// notifies under a lock).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "browser/broker/broker.h"
#include "browser/broker/confirmations.h"
#include "browser/model/helper_operations.h"
#include "browser/settings.h"
#include "common/guarded.h"
#include "common/json.h"
#include "common/result.h"

namespace corvane::browser {

// A file's last-write time as the system reports it, compared exactly.
struct FileTime {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    bool operator==(const FileTime&) const = default;
};

// The last reading of the viewer's configuration file.
struct AgentControlCache {
    std::uint64_t size = 0;
    FileTime modified;
    bool enabled = false;
    bool operator==(const AgentControlCache&) const = default;
};

// Where the viewer's configuration file lies (fixed at start) and the cache
// of its last reading.
struct AgentControlSource {
    explicit AgentControlSource(std::optional<std::filesystem::path> path)
        : config_path(std::move(path)) {}
    const std::optional<std::filesystem::path> config_path;
    Guarded<std::optional<AgentControlCache>> cache;
};

// Where the login import helper lives.
struct HelperPaths {
    std::filesystem::path program;
    std::filesystem::path script;               // helper.js
    std::filesystem::path application_support;  // HOME/Library/Application Support
    std::filesystem::path profiles_folder;      // HOME/<browser folder>/profiles
    std::filesystem::path imports_folder;       // HOME/<browser folder>/imports
    bool operator==(const HelperPaths&) const = default;
};

using BrowserStateListener = std::function<void()>;

// The running sign-in import (browser/model/import_session.h).
struct ImportSession;

struct BrowserModel {
    // The groups start from `settings`; the broker is filled by the caller.
    BrowserModel(std::optional<std::filesystem::path> settings_path, Broker broker,
                 const BrowserSettings& settings, bool save_blocked,
                 BrokerClock clock = BrokerClock());

    const std::optional<std::filesystem::path> settings_path;
    // The broker clock; its base time is `base_time`.
    const BrokerClock clock;
    const BrokerClock::TimePoint base_time;

    Guarded<Broker> broker;
    Guarded<std::deque<DownloadRecord>> downloads;
    Guarded<std::vector<PendingConfirmation>> pending_confirmations;
    Guarded<std::map<std::string, std::string>> profile_store;
    Guarded<std::string> search_engine;
    Guarded<std::map<std::string, SignInRecord>> sign_ins;
    Guarded<std::set<std::string>> ads_allowed;

    // Set once by the start-up step; null until then.
    void set_agent_control_source(std::optional<std::filesystem::path> config_path);
    AgentControlSource* agent_control_source() const {
        return agent_control_source_.load(std::memory_order_acquire);
    }

    Guarded<std::vector<BrowserStateListener>> listeners;
    std::atomic<std::uint32_t> generation{0};

    Guarded<bool> save_blocked;
    Guarded<bool> docked;
    Guarded<bool> sign_in_offer_answered;
    Guarded<bool> ad_blocking;

    BrowserModel(const BrowserModel&) = delete;
    BrowserModel& operator=(const BrowserModel&) = delete;

private:
    std::once_flag agent_control_once_;
    std::unique_ptr<AgentControlSource> agent_control_owned_;
    std::atomic<AgentControlSource*> agent_control_source_{nullptr};
};

// The object in the application's managed state: one per process.
struct BrowserShared {
    BrowserShared(std::optional<HelperPaths> helper_paths, std::shared_ptr<BrowserModel> model);

    const std::optional<HelperPaths> helper_paths;
    const std::shared_ptr<BrowserModel> model;
    Guarded<Json> cookie_load;     // `cookieLoad`
    const std::shared_ptr<ImportSession> import_session;  // holds no helper at start
    Guarded<Json> import_dialog;   // `importDialog`
    Guarded<Json> agent_switch;    // `agentSwitch`
    Guarded<Json> sign_in_offer;   // `signInOffer`
    std::atomic<bool> push_pending{false};
    std::atomic<bool> pane_visible{false};       // the docked pane's last report
    std::atomic<bool> sign_in_offer_later{false};
    std::atomic<bool> window_over_docked{false};  // shown by showWindow while docked
};

// The process-wide login import helper: its paths, the lookup of a browser
// profile's store profile id, and its table of operations (this platform's
// unless a test hands in its own).
struct LoginImportHelper {
    HelperPaths paths;
    std::function<std::optional<std::string>(std::string_view profile)> store_lookup;
    LoginImportOperations operations = platform_login_import_operations();
};

// The process-wide cell: null until the start-up step stores the helper.
const LoginImportHelper* login_import_helper();
// Stores `helper` when the cell is empty; false (and `helper` dropped) when
// one is stored already.
bool store_login_import_helper(std::unique_ptr<LoginImportHelper> helper);

// ---- accessors; every one may be called from any thread ----

using BrokerLock = Guarded<Broker>::Guard;

// Holds the broker lock until the holder is released. Release it before
// saving the settings or taking the broker lock again.
BrokerLock lock_broker_state(BrowserModel& model);

// Advances `generation` (wrapping), wakes its waiters, then runs every
// listener in order on this thread with the listeners' lock held.
void notify_browser_state_listeners(BrowserModel& model);

std::set<std::string> snapshot_ads_allowed_sites(BrowserModel& model);
std::map<std::string, SignInRecord> snapshot_sign_in_records(BrowserModel& model);
std::string get_search_engine_id(BrowserModel& model);
std::optional<std::string> get_settings_map_value(BrowserModel& model, std::string_view key);
bool is_browser_docked(BrowserModel& model);

// These save the settings after releasing their lock: the two flags only
// when the value changed, the others after every accepted call.
void set_browser_docked(BrowserModel& model, bool docked);
void set_ad_blocking_enabled(BrowserModel& model, bool enabled);
// "The browser has no such search engine." for an unknown id.
Status set_search_engine(BrowserModel& model, std::string_view id);
// The site's per-site key, or none (nothing changed or saved). Adds while
// fewer than 500 keys are stored; removes when `allowed` is false.
std::optional<std::string> set_ads_allowed_site(BrowserModel& model, std::string_view site,
                                                bool allowed);

inline constexpr std::size_t kMaxControlArgBytes = 4096;

// The text of the argument `key` (a view into `arguments`) when it is a
// string of 1 to 4096 bytes, else "The browser's controls sent no <key>.".
std::expected<std::string_view, std::string> get_control_string_arg(const Json& arguments,
                                                                    std::string_view key);

// ---- the settings file ----

// The model's stored state, gathered under its locks (broker, then
// profile_store, then each other group in turn).
BrowserSettings gather_browser_settings(BrowserModel& model);

// Gathers and writes the settings file under the process-wide save lock.
// Nothing without a path or while saving is blocked; a failure prints one
// line to standard error and changes nothing else. Call with no model lock
// held.
void save_browser_settings(BrowserModel& model,
                           const platform::FileWriteCalls& calls = {});

}  // namespace corvane::browser
