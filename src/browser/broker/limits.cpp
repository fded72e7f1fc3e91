/*
 * Turns the text of the broker interface document into a BrokerLimits record and stops at the
 * first member that fails its check. Apart from the operations, members are read through tables
 * that pair a name with the field it fills, so one short loop checks each group. A failed check
 * returns before the record does, so a caller gets a complete record or an error. On top of that
 * reader sit a loader that ends the process on an error and an accessor that keeps one record for
 * the whole process.
 */
#include "browser/broker/limits.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "browser/field_readers.h"
#include "common/json.h"

namespace corvane::browser {

namespace {

constexpr std::uint64_t kMsPerSecond = 1000;

// A member without a usable unsigned value and a member holding 0 give the same error, so 0 cannot
// be written in the document to mean "no limit".
Result<std::uint64_t> positive_integer(const Json& object, std::string_view name) {
    const auto value = json::u64_member(object, name);
    if (!value || *value == 0) return fail(std::string(name) + " must be a positive integer");
    return *value;
}

// A missing member or one that is no object reads as an empty object.
const Json& object_member(const Json& document, std::string_view name) {
    // Static because the function returns a reference, and a local object would be gone before the
    // caller read it. The empty object moves the error to the first member looked up in it: a
    // document without "limits" is reported as "profiles must be a positive integer".
    static const Json kEmpty = Json::object();
    // In nlohmann, find on a value that is no object returns end(), so a document that is an array
    // or a number also takes the empty path.
    const auto it = document.find(name);
    if (it == document.end() || !it->is_object()) return kEmpty;
    return *it;
}

Result<BrokerLimitValues> read_limit_values(const Json& limits) {
    BrokerLimitValues values;
    std::uint64_t lease_seconds = 0;
    // The order of the rows is the order of the checks, and so decides which error a document with
    // several faults reports. leaseSeconds goes to a local because the record keeps milliseconds.
    const std::pair<std::string_view, std::uint64_t*> fields[] = {
        {"profiles", &values.profiles},
        {"tabsPerProfile", &values.tabsPerProfile},
        {"liveTabsPerProfile", &values.liveTabsPerProfile},
        {"popupsPerTab", &values.popupsPerTab},
        {"leaseSeconds", &lease_seconds},
        {"requestWaitMsMax", &values.requestWaitMsMax},
        {"requestOpenMs", &values.requestOpenMs},
        {"waitMsMax", &values.waitMsMax},
        {"actionTimeoutMs", &values.actionTimeoutMs},
        {"queuedActionsPerLease", &values.queuedActionsPerLease},
        {"leaseSites", &values.leaseSites},
        {"maxLeases", &values.maxLeases},
        {"snapshotNodes", &values.snapshotNodes},
        {"snapshotTextChars", &values.snapshotTextChars},
        {"snapshotNameChars", &values.snapshotNameChars},
        {"snapshotValueChars", &values.snapshotValueChars},
        {"typeTextChars", &values.typeTextChars},
        {"downloadsListed", &values.downloadsListed},
        {"activityEntries", &values.activityEntries},
        {"suspendHiddenAfterMs", &values.suspendHiddenAfterMs},
        {"discardHiddenAfterMs", &values.discardHiddenAfterMs},
    };
    for (const auto& [name, target] : fields) {
        auto value = positive_integer(limits, name);
        if (!value) return std::unexpected(std::move(value.error()));
        *target = *value;
    }
    // The test divides the maximum instead of multiplying first, since an unsigned product wraps
    // silently and could turn a huge lease into a very short one. 1800 seconds become 1800000 ms;
    // anything above 18446744073709551 seconds becomes the largest 64-bit value.
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    values.leaseMs =
        lease_seconds > kMax / kMsPerSecond ? kMax : lease_seconds * kMsPerSecond;
    return values;
}

Result<std::map<std::string, OperationFlags>> read_operations(const Json& document) {
    // Unlike the sections read through object_member, a missing "operations" is an error of its
    // own. An empty object passes and gives an empty map.
    const auto it = document.find("operations");
    if (it == document.end() || !it->is_object()) return fail("operations must be an object");
    // nlohmann keeps object members in byte-wise order of their names.
    std::map<std::string, OperationFlags> operations;
    // The walk follows the sorted names, not the order in the text: when both "b" and "a" lack
    // their lease flag, the error names a.lease.
    for (const auto& [name, operation] : it->items()) {
        const auto lease = json::bool_member(operation, "lease");
        if (!lease) return fail(name + ".lease must be a boolean");
        const auto revision = json::bool_member(operation, "revision");
        if (!revision) return fail(name + ".revision must be a boolean");
        operations.emplace(name, OperationFlags{*lease, *revision});
    }
    return operations;
}

}  // namespace

Result<BrokerLimits> load_broker_limits_from(std::string_view text) {
    auto parsed = json::parse_or_error(text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    const Json& document = *parsed;
    // Refers into parsed or to the static empty object, so parsed has to stay alive and unchanged
    // until the last transport member is read.
    const Json& transport = object_member(document, "transport");

    BrokerLimits record;
    auto values = read_limit_values(object_member(document, "limits"));
    if (!values) return std::unexpected(std::move(values.error()));
    record.limits = *values;

    auto operations = read_operations(document);
    if (!operations) return std::unexpected(std::move(operations.error()));
    record.operations = std::move(*operations);

    const std::pair<const Json*, std::pair<std::string_view, std::uint64_t*>> numbers[] = {
        {&document, {"version", &record.version}},
        {&document, {"minClientVersion", &record.minClientVersion}},
    };
    for (const auto& [object, field] : numbers) {
        auto value = positive_integer(*object, field.first);
        if (!value) return std::unexpected(std::move(value.error()));
        *field.second = *value;
    }

    const std::pair<std::string_view, std::string*> texts[] = {
        {"macosDirectory", &record.macosDirectory},
        {"socket", &record.socket},
        {"discovery", &record.discovery},
    };
    for (const auto& [name, target] : texts) {
        auto value = read_string_field(transport, name);
        if (!value) return std::unexpected(std::move(value.error()));
        *target = std::move(*value);
    }

    const std::pair<std::string_view, std::uint64_t*> transport_numbers[] = {
        {"maxSocketPathBytes", &record.maxSocketPathBytes},
        {"maxRequestBytes", &record.maxRequestBytes},
        {"maxResponseBytes", &record.maxResponseBytes},
        {"maxConnections", &record.maxConnections},
        {"idleTimeoutMs", &record.idleTimeoutMs},
    };
    for (const auto& [name, target] : transport_numbers) {
        auto value = positive_integer(transport, name);
        if (!value) return std::unexpected(std::move(value.error()));
        *target = *value;
    }

    // These lists sit at the top level of the document, beside "limits" and "transport", not
    // inside either.
    const std::pair<std::string_view, std::vector<std::string>*> lists[] = {
        {"actionKinds", &record.actionKinds},
        {"pressKeys", &record.pressKeys},
        {"scrollDirections", &record.scrollDirections},
        {"waitConditions", &record.waitConditions},
        {"navigateDirections", &record.navigateDirections},
        {"errors", &record.errors},
    };
    for (const auto& [name, target] : lists) {
        auto value = read_string_list(document, name);
        if (!value) return std::unexpected(std::move(value.error()));
        *target = std::move(*value);
    }
    return record;
}

BrokerLimits load_broker_limits_or_exit(std::string_view text) {
    auto record = load_broker_limits_from(text);
    if (!record) {
        std::fprintf(stderr, "[corvane-desktop] protocol.json is a valid broker interface: %s\n",
                     record.error().c_str());
        // std::_Exit runs no destructors or atexit handlers and need not write out buffered
        // streams, so the message is flushed first.
        std::fflush(stderr);
        std::_Exit(101);
    }
    return std::move(*record);
}

BrokerLimits load_broker_limits() { return load_broker_limits_or_exit(protocol_json()); }

// Callers need no error handling: a document that fails a check ends the process during the first
// call, before any reference is returned.
const BrokerLimits& broker_limits() {
    // Initialisation of a function-local static runs once; callers that
    // arrive meanwhile wait for it.
    static const BrokerLimits record = load_broker_limits();
    return record;
}

}  // namespace corvane::browser
