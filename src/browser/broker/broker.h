#pragma once
// The broker record: what the built-in browser knows about its profiles, its
// tabs and the agents that ask for control of it. Every operation on it is
// pure; the browser model holds the lock that guards it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "browser/broker/limits.h"
#include "common/json.h"

namespace corvane::browser {

// Ordered sets and maps keyed by text, in byte order, searchable by views.
using TextSet = std::set<std::string, std::less<>>;

// The error of every broker operation: a sentence for the person and one of
// the broker interface's error codes.
struct BrokerError {
    std::string message;
    std::string code;

    bool operator==(const BrokerError&) const = default;
};

template <class T>
using BrokerResult = std::expected<T, BrokerError>;
using BrokerStatus = std::expected<void, BrokerError>;

inline std::unexpected<BrokerError> broker_error(std::string message, std::string code) {
    return std::unexpected<BrokerError>(BrokerError{std::move(message), std::move(code)});
}

// Broker times are whole milliseconds on a monotonic clock since the browser
// model's start instant; 0 when the clock reads earlier than that instant.
std::uint64_t broker_time_ms(std::chrono::steady_clock::time_point base_time,
                             std::chrono::steady_clock::time_point now);

// The broker clock with its start instant and an injectable time source.
class BrokerClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Source = std::function<TimePoint()>;

    // Starts now, by `source`.
    explicit BrokerClock(Source source = &std::chrono::steady_clock::now);
    BrokerClock(TimePoint base_time, Source source);

    TimePoint base_time() const { return base_time_; }
    std::uint64_t now() const { return broker_time_ms(base_time_, source_()); }

private:
    Source source_;
    TimePoint base_time_;
};

struct BrowserProfile {
    std::string id;     // a canonical UUID, kept as added
    std::string label;  // at most 80 characters

    bool operator==(const BrowserProfile&) const = default;
};

struct AgentIdentity {
    std::string id;
    std::string name;
    std::string harness;
    std::string session;

    bool operator==(const AgentIdentity&) const = default;
};

struct Lease {
    std::string id;     // "lease-" and 12 hexadecimal digits; shown as `lease`
    std::string token;  // the lease's secret; never shown, logged or saved
    AgentIdentity agent;
    std::vector<std::string> sites;
    std::optional<std::string> answered_by;
    std::optional<std::string> profile;
    TextSet tabs;
    std::uint64_t expires_at = 0;
    std::uint64_t revision = 0;
};

enum class RequestState : std::uint8_t { pending = 0, granted, denied, withdrawn, expired };

struct ControlRequest {
    std::string id;
    AgentIdentity agent;
    std::vector<std::string> sites;
    std::string reason;
    std::optional<std::string> tab;
    std::optional<std::string> profile;
    std::optional<std::string> token;  // of the lease granted for it; never shown
    std::uint64_t expires_at = 0;
    RequestState state = RequestState::pending;
};

enum class LeaseEndReason : std::uint8_t {
    stopped = 1,
    takenOver = 2,
    navigatedByPerson = 3,
    expired = 4,
    agentControlOff = 5,
    profileCleared = 6,
};

struct EndedLeaseToken {
    std::string token;
    LeaseEndReason reason;
};

// The outcome of ending one lease or several together.
struct EndedLease {
    std::string lease;               // the (first) ended lease's id
    std::vector<std::string> tabs;   // tabs whose running action was cut off; sorted, unique
    LeaseEndReason reason;

    bool operator==(const EndedLease&) const = default;
};

struct ActionOutcome {
    enum class Kind : std::uint8_t { waiting, running, finished, failed };
    Kind kind = Kind::waiting;
    Json result;        // finished
    BrokerError error;  // failed
};

struct QueuedAction {
    std::string lease;
    std::string tab;
    ActionOutcome outcome;
    Json request;  // as the agent sent it; `kind` names the action
    bool drop_when_failed = false;
};

struct ActivityEntry {
    std::string agent;
    std::string site;
    std::string summary;  // at most 200 characters
    std::string outcome;
    std::uint64_t at = 0;

    bool operator==(const ActivityEntry&) const = default;
};

struct BlockedNavigation {
    std::string url;
    std::string message;
    std::optional<std::string> origin;  // only when the address needs approval

    bool operator==(const BlockedNavigation&) const = default;
};

enum class TabState : std::uint8_t { live = 0, suspended, discarded, stopped };

struct BrowserTab {
    std::string id;
    std::string profile;
    std::string title;
    std::optional<std::string> url;
    bool loading = false;
    bool canGoBack = false;
    bool canGoForward = false;
    TabState state = TabState::live;
    std::optional<std::uint64_t> hidden_since;
    std::optional<std::string> opener;
    std::optional<BlockedNavigation> blocked;
    std::uint64_t reset_count = 1;
};

enum class DownloadState : std::uint8_t { running = 0, finished, failed, cancelled };

struct DownloadRecord {
    std::string id;
    std::string tab;
    std::string name;
    std::optional<std::string> path;
    std::uint64_t bytes = 0;
    bool runs_when_opened = false;
    DownloadState state = DownloadState::running;
};

// Fills a buffer with random bytes.
using RandomSource = std::function<void(void*, std::size_t)>;

inline constexpr std::size_t kEndedLeasesKept = 16;

struct Broker {
    Broker(BrokerLimitValues limit_values, std::uint16_t viewer_port);

    std::vector<BrowserProfile> profiles;
    std::vector<std::string> tab_order;
    std::vector<Lease> leases;
    std::deque<EndedLeaseToken> ended_leases;
    std::deque<ControlRequest> requests;
    std::vector<QueuedAction> actions;
    std::deque<ActivityEntry> activity;
    std::optional<std::string> active_tab;
    BrokerLimitValues limits;
    std::set<std::uint16_t> viewer_ports;
    TextSet approved_origins;
    std::uint64_t origins_revision = 1;
    std::uint64_t revision = 1;
    std::map<std::string, BrowserTab, std::less<>> tabs;
    bool agent_control = false;
    bool visible = false;
    std::vector<std::string> removed_profiles;  // appended by the profile controls
    RandomSource random_bytes;                  // the system's generator unless replaced
};

// `count` bytes of the broker's random source as lower-case hexadecimal.
std::string broker_hex_token(const Broker& broker, std::size_t count);

// 36 bytes, hyphens at 8, 13, 18 and 23, hexadecimal digits of either case
// elsewhere.
bool is_canonical_uuid(std::string_view text);

// Adds a profile with `label` cut to 80 characters. An id already present is
// no change and no failure.
BrokerStatus add_browser_profile(Broker& broker, std::string id, std::string_view label);

// Sets a profile's label to `label` trimmed and cut to 80 characters.
BrokerStatus rename_browser_profile(std::vector<BrowserProfile>& profiles, std::string_view id,
                                    std::string_view label);

// The first download with exactly this id, or null.
const DownloadRecord* find_download(const std::deque<DownloadRecord>& downloads,
                                    std::string_view id);
DownloadRecord* find_download(std::deque<DownloadRecord>& downloads, std::string_view id);

}  // namespace corvane::browser
