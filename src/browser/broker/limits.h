#pragma once
// The broker interface document compiled into the program, and the read-only
// record of what it states.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace corvane::browser {

// The embedded broker interface document, byte for byte as it is kept in the
// source tree (src/browser/broker/protocol.json).
std::string_view protocol_json();

// The limit values of the document, copied whole into the broker record.
// Every value is at least 1.
struct BrokerLimitValues {
    std::uint64_t profiles = 0;
    std::uint64_t tabsPerProfile = 0;
    std::uint64_t liveTabsPerProfile = 0;
    std::uint64_t popupsPerTab = 0;
    std::uint64_t leaseMs = 0;  // the document's leaseSeconds x 1000, saturated
    std::uint64_t requestWaitMsMax = 0;
    std::uint64_t requestOpenMs = 0;
    std::uint64_t waitMsMax = 0;
    std::uint64_t actionTimeoutMs = 0;
    std::uint64_t queuedActionsPerLease = 0;
    std::uint64_t leaseSites = 0;
    std::uint64_t maxLeases = 0;
    std::uint64_t snapshotNodes = 0;
    std::uint64_t snapshotTextChars = 0;
    std::uint64_t snapshotNameChars = 0;
    std::uint64_t snapshotValueChars = 0;
    std::uint64_t typeTextChars = 0;
    std::uint64_t downloadsListed = 0;
    std::uint64_t activityEntries = 0;
    std::uint64_t suspendHiddenAfterMs = 0;
    std::uint64_t discardHiddenAfterMs = 0;

    bool operator==(const BrokerLimitValues&) const = default;
};

struct OperationFlags {
    bool lease = false;
    bool revision = false;

    bool operator==(const OperationFlags&) const = default;
};

struct BrokerLimits {
    std::string macosDirectory;
    std::string socket;
    std::string discovery;
    std::uint64_t maxSocketPathBytes = 0;
    std::uint64_t maxRequestBytes = 0;
    std::uint64_t maxResponseBytes = 0;
    std::uint64_t maxConnections = 0;
    std::uint64_t idleTimeoutMs = 0;
    std::uint64_t version = 0;
    std::uint64_t minClientVersion = 0;
    BrokerLimitValues limits;
    std::map<std::string, OperationFlags> operations;  // byte-wise order of names
    std::vector<std::string> actionKinds;
    std::vector<std::string> pressKeys;
    std::vector<std::string> scrollDirections;
    std::vector<std::string> waitConditions;
    std::vector<std::string> navigateDirections;
    std::vector<std::string> errors;
};

// Reads a broker interface document. On failure the reason is the first check
// that failed, in a fixed order: the reader's own text for malformed JSON,
// "<member> must be a positive integer", "operations must be an object",
// "<operation>.lease must be a boolean" (or .revision), "<member> must be a
// string", "<member> must be a list" or "<member> holds a non-string".
Result<BrokerLimits> load_broker_limits_from(std::string_view text);

// Reads `text`; when it fails a check, writes "[corvane-desktop] protocol.json
// is a valid broker interface: <reason>" to standard error and exits with
// status 101.
BrokerLimits load_broker_limits_or_exit(std::string_view text);

// load_broker_limits_or_exit over the embedded document.
BrokerLimits load_broker_limits();

// The process-wide record read from the embedded document on first use; later
// calls, from any thread, return the same record. Callers that arrive while
// the first one reads wait for it.
const BrokerLimits& broker_limits();

}  // namespace corvane::browser
