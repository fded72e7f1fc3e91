/*
 * Tests the broker's interface document, a JSON text built into the program, and the record of
 * limits, operations and names read from it. Some tests pin the document's own layout and values;
 * others alter a copy, turn it back into text and load that, expecting either a record or the text
 * of the first fault found. The last two cover program start: a faulty document ends the process,
 * and broker_limits() hands one shared record to all callers.
 */
#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <string>
#include <thread>

#include "browser/broker/limits.h"
#include "config/application.h"

namespace corvane::browser {
namespace {

using Ordered = nlohmann::ordered_json;

// Parses a fresh copy on each call, so a test can alter its document without affecting another.
// The ordered JSON type keeps members in written order; the default type would sort them, and
// dumping it could not reproduce the text.
Ordered embedded() { return Ordered::parse(protocol_json()); }

TEST(BrokerInterface, EmbeddedDocumentIsKeptAsWritten) {
    const std::string_view text = protocol_json();
    const Ordered document = embedded();
    // Written in table order with two-space indentation and one final line feed.
    EXPECT_EQ(document.dump(2) + "\n", text);
    ASSERT_FALSE(text.empty());
    // The comparison above already demands a final line feed; this rules out a blank line after
    // it.
    EXPECT_NE(text.substr(text.size() - 2), "\n\n");

    // These counts pin the document's size, so adding or removing a member, an operation or an
    // error has to be matched here and in the record test below.
    EXPECT_EQ(document.size(), 14u);
    EXPECT_EQ(document["transport"].size(), 10u);
    EXPECT_EQ(document["limits"].size(), 23u);
    EXPECT_EQ(document["operations"].size(), 14u);
    const std::pair<const char*, std::size_t> lists[] = {
        {"navigateDirections", 3}, {"actionKinds", 7},    {"pressKeys", 14},
        {"scrollDirections", 4},   {"waitConditions", 3}, {"requestStates", 4},
        {"relayDecisions", 2},     {"errors", 25},
    };
    for (const auto& [name, size] : lists) EXPECT_EQ(document[name].size(), size) << name;
    // textPageChars is not read into the record, as a case further down shows, so its value is
    // checked on the document itself. The same holds for the transport kind.
    EXPECT_EQ(document["limits"]["textPageChars"], 20000);
    EXPECT_EQ(document["limits"]["pageTextChars"], 400000);
    EXPECT_EQ(document["transport"]["kind"], "unix-socket");
    EXPECT_EQ(document["transport"]["framing"], "ndjson");
    // Arrays compare element by element, so the order of the fields counts as well as their names.
    EXPECT_EQ(document["operations"]["request_control"]["fields"],
              Ordered({"sites", "reason", "tab", "waitMs", "profile"}));
}

TEST(BrokerInterface, EmbeddedDocumentReadsIntoTheRecord) {
    const auto record = load_broker_limits_from(protocol_json());
    ASSERT_TRUE(record) << record.error();
    // The directory is built from the configured identifier, so changing that identifier without
    // the document fails here.
    EXPECT_EQ(record->macosDirectory,
              "Library/Application Support/" + std::string(config::kIdentifier) + "/browser");
    EXPECT_EQ(record->socket, "broker.sock");
    EXPECT_EQ(record->discovery, "broker.json");
    EXPECT_EQ(record->maxSocketPathBytes, 103u);
    EXPECT_EQ(record->idleTimeoutMs, 600000u);
    EXPECT_EQ(record->version, 1u);
    // This value is derived from the document's leaseSeconds, converted from seconds to
    // milliseconds.
    EXPECT_EQ(record->limits.leaseMs, 900000u);
    EXPECT_EQ(record->limits.maxLeases, 4u);
    EXPECT_EQ(record->limits.profiles, 16u);
    EXPECT_EQ(record->limits.downloadsListed, 20u);
    EXPECT_EQ(record->limits.discardHiddenAfterMs, 300000u);
    ASSERT_EQ(record->operations.size(), 14u);
    // Operations are looked up by name and iterate with "act" first; the faults are reported in
    // that order too.
    EXPECT_EQ(record->operations.begin()->first, "act");
    // The three operations cover neither flag, one flag and both.
    EXPECT_EQ(record->operations.at("status"), (OperationFlags{false, false}));
    EXPECT_EQ(record->operations.at("release"), (OperationFlags{true, false}));
    EXPECT_EQ(record->operations.at("open"), (OperationFlags{true, true}));
    ASSERT_EQ(record->errors.size(), 25u);
    // The first, middle and last entries together show that the errors keep their order.
    EXPECT_EQ(record->errors.front(), "invalid_request");
    EXPECT_EQ(record->errors[15], "target_refused");
    EXPECT_EQ(record->errors.back(), "action_failed");
    EXPECT_EQ(record->pressKeys.size(), 14u);
}

// Each case changes one copy of the document and names the reason expected from the loader. Checks
// run in a fixed order and stop at the first fault: limits come before operations, and a missing
// or mistyped group is reported as a fault of the first field read from it. That is why dropping
// limits names profiles and dropping transport names macosDirectory.
TEST(BrokerInterface, AlteredDocumentsReportTheFirstFault) {
    const struct {
        const char* what;
        std::function<void(Ordered&)> alter;
        const char* reason;  // empty: accepted
    } cases[] = {
        {"limits missing", [](Ordered& d) { d.erase("limits"); },
         "profiles must be a positive integer"},
        {"limits a list", [](Ordered& d) { d["limits"] = Ordered::array({16}); },
         "profiles must be a positive integer"},
        {"profiles 0", [](Ordered& d) { d["limits"]["profiles"] = 0; },
         "profiles must be a positive integer"},
        {"profiles -1", [](Ordered& d) { d["limits"]["profiles"] = -1; },
         "profiles must be a positive integer"},
        {"profiles 16.0", [](Ordered& d) { d["limits"]["profiles"] = 16.0; },
         "profiles must be a positive integer"},
        {"profiles \"16\"", [](Ordered& d) { d["limits"]["profiles"] = "16"; },
         "profiles must be a positive integer"},
        {"profiles 2^64-1", [](Ordered& d) { d["limits"]["profiles"] = UINT64_MAX; }, ""},
        {"leaseSeconds saturates", [](Ordered& d) { d["limits"]["leaseSeconds"] = UINT64_MAX; },
         ""},
        {"leaseSeconds 0", [](Ordered& d) { d["limits"]["leaseSeconds"] = 0; },
         "leaseSeconds must be a positive integer"},
        {"two faults", [](Ordered& d) {
             // tabsPerProfile is reported although maxLeases is altered first, so the order of the
             // checks decides and not the order of the edits.
             d["limits"]["maxLeases"] = 0;
             d["limits"]["tabsPerProfile"] = "x";
         },
         "tabsPerProfile must be a positive integer"},
        {"limit before operations", [](Ordered& d) {
             // Both groups are faulty, and the limit wins because the limits are read in full
             // before the operations.
             d["operations"] = Ordered::array();
             d["limits"]["discardHiddenAfterMs"] = false;
         },
         "discardHiddenAfterMs must be a positive integer"},
        {"textPageChars is not read", [](Ordered& d) { d["limits"]["textPageChars"] = "many"; },
         ""},
        {"operations a list", [](Ordered& d) { d["operations"] = Ordered::array(); },
         "operations must be an object"},
        {"operations missing", [](Ordered& d) { d.erase("operations"); },
         "operations must be an object"},
        {"operations empty", [](Ordered& d) { d["operations"] = Ordered::object(); }, ""},
        {"status and act lack lease", [](Ordered& d) {
             // Both operations lack the flag, and the report names act, whose key sorts first.
             d["operations"]["status"].erase("lease");
             d["operations"]["act"].erase("lease");
         },
         "act.lease must be a boolean"},
        {"revision a number", [](Ordered& d) { d["operations"]["tabs"]["revision"] = 0; },
         "tabs.revision must be a boolean"},
        {"operation no object", [](Ordered& d) { d["operations"]["wait"] = true; },
         "wait.lease must be a boolean"},
        {"version 0", [](Ordered& d) { d["version"] = 0; }, "version must be a positive integer"},
        {"minClientVersion missing", [](Ordered& d) { d.erase("minClientVersion"); },
         "minClientVersion must be a positive integer"},
        {"socket a number", [](Ordered& d) { d["transport"]["socket"] = 1; },
         "socket must be a string"},
        {"transport missing", [](Ordered& d) { d.erase("transport"); },
         "macosDirectory must be a string"},
        {"kind is not read", [](Ordered& d) { d["transport"]["kind"] = 7; }, ""},
        {"maxConnections negative", [](Ordered& d) { d["transport"]["maxConnections"] = -8; },
         "maxConnections must be a positive integer"},
        {"actionKinds a text", [](Ordered& d) { d["actionKinds"] = "click"; },
         "actionKinds must be a list"},
        {"actionKinds holds a number", [](Ordered& d) { d["actionKinds"] = Ordered::array({1}); },
         "actionKinds holds a non-string"},
        {"errors missing", [](Ordered& d) { d.erase("errors"); }, "errors must be a list"},
        {"actionKinds empty", [](Ordered& d) { d["actionKinds"] = Ordered::array(); }, ""},
        {"requestStates is not read", [](Ordered& d) { d["requestStates"] = 3; }, ""},
        {"extra members", [](Ordered& d) {
             // Unknown members are ignored at the top level, within limits and within an
             // operation, so a document with additions still loads.
             d["extra"] = {1, 2};
             d["limits"]["extra"] = nullptr;
             d["operations"]["status"]["extra"] = "x";
         },
         ""},
    };
    for (const auto& c : cases) {
        // Starting from a new copy keeps one case's edit out of the next.
        Ordered document = embedded();
        c.alter(document);
        const auto record = load_broker_limits_from(document.dump(2) + "\n");
        if (*c.reason == '\0') {
            EXPECT_TRUE(record) << c.what << ": " << record.error();
        } else {
            // The assertion ends the test on a wrongly accepted document, because error() may only
            // be read from a failed result.
            ASSERT_FALSE(record) << c.what;
            EXPECT_EQ(record.error(), c.reason) << c.what;
        }
    }
}

TEST(BrokerInterface, NumbersAreReadAsWritten) {
    // Text edits keep the number's spelling, which a JSON value would lose.
    const std::string text(protocol_json());
    // The comma is part of the search text, so 16 has to be the whole number and not the start of
    // a longer one.
    const std::string profiles = "\"profiles\": 16,";
    const auto at = text.find(profiles);
    // Without this check a changed value in the document would make the replacement below throw
    // for an invalid position.
    ASSERT_NE(at, std::string::npos);
    const struct {
        const char* written;
        bool accepted;
    } cases[] = {
        {"16", true},     {"-0", false}, {"0", false}, {"1e3", false}, {"16.0", false},
        {"18446744073709551615", true},  {"18446744073709551616", false},
    };
    for (const auto& c : cases) {
        std::string altered = text;
        // The replacement puts the comma back, so the altered text remains valid JSON. The largest
        // 64-bit value, 18446744073709551615, is accepted; one more no longer fits an unsigned
        // integer and is refused, not clamped. 1e3 and 16.0 are refused as well, although their
        // values are whole.
        altered.replace(at, profiles.size(), std::string("\"profiles\": ") + c.written + ",");
        const auto record = load_broker_limits_from(altered);
        EXPECT_EQ(record.has_value(), c.accepted) << c.written;
        // If a bad number were accepted, the expectation above has already failed, and there would
        // be no error to read.
        if (!c.accepted && !record) {
            EXPECT_EQ(record.error(), "profiles must be a positive integer") << c.written;
        }
    }
}

TEST(BrokerInterface, ReadingFindsListsInOrderWithRepeats) {
    Ordered document = embedded();
    document["actionKinds"] = {"click", "type", "click"};
    // The conversion to milliseconds saturates. A plain multiplication by 1000 would wrap to
    // 18446744073709550616, so the exact comparison below tells the two apart.
    document["limits"]["leaseSeconds"] = UINT64_MAX;
    const auto record = load_broker_limits_from(document.dump());
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->actionKinds, (std::vector<std::string>{"click", "type", "click"}));
    EXPECT_EQ(record->limits.leaseMs, UINT64_MAX);
}

TEST(BrokerInterface, MalformedJsonGivesTheReadersText) {
    // The last text is an empty object behind a byte order mark. It has to be refused as
    // malformed, whereas a bare {} parses and then fails on profiles.
    for (const char* text : {"", "{", "{\"version\": 1,}", "\xEF\xBB\xBF{}"}) {
        const auto record = load_broker_limits_from(text);
        ASSERT_FALSE(record) << text;
        EXPECT_FALSE(record.error().empty());
        // "must be" marks the field checks' own messages, so its absence shows that the failure
        // came from parsing.
        EXPECT_EQ(record.error().find("must be"), std::string::npos) << record.error();
    }
}

// GoogleTest runs suites whose names end in DeathTest before the others, which keeps the child
// process away from threads started by other tests.
TEST(BrokerInterfaceDeathTest, AFaultyDocumentStopsTheProgram) {
    // The call runs in a child process, so its exit does not end the test run. The anchors require
    // this one line to be all that is written to standard error.
    EXPECT_EXIT(load_broker_limits_or_exit("{}"), testing::ExitedWithCode(101),
                "^\\[corvane-desktop\\] protocol.json is a valid broker interface: "
                "profiles must be a positive integer\n$");
}

TEST(BrokerInterface, ThreadsShareOneRecord) {
    // The latch releases both threads together, so their calls are likely to overlap.
    std::latch start(2);
    // Each thread writes only its own element, and the joins come before the reads, so the array
    // needs no lock.
    const BrokerLimits* seen[2] = {};
    std::thread a([&] {
        start.arrive_and_wait();
        seen[0] = &broker_limits();
    });
    std::thread b([&] {
        start.arrive_and_wait();
        seen[1] = &broker_limits();
    });
    a.join();
    b.join();
    // Equal addresses, not just equal contents, show that no caller was given a record of its own.
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], &broker_limits());
    EXPECT_EQ(seen[0]->limits.leaseMs, 900000u);
}

}  // namespace
}  // namespace corvane::browser
