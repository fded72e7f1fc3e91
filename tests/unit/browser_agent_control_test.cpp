/*
 * Covers the switch that a JSON config file gives to agent control, from its bytes to the broker's
 * state. A table checks the parsing alone. The fixture tests then write a real file, call
 * refresh_agent_control and look at the flag, the cache and the reported change. The source has to
 * be set on the model before a refresh reads anything. A refresh that turns the flag off also
 * clears up requests and leases.
 */
#include "browser/model/agent_control.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "browser/broker/limits.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace corvane::browser {
namespace {

namespace fs = std::filesystem;

TEST(AgentControlValue, ToolGroupsTable) {
    // Only "toolGroups" inside the object "mcp" counts, and it may be an array or a string. Array
    // elements are trimmed and compared whole, while a string is first cut at its commas.
    // Non-string elements are passed over, so [3, "browser"] is on. Everything else is off,
    // including text after the JSON, a byte order mark before it and a file whose root is an
    // array.
    const struct {
        std::string bytes;
        bool on;
    } cases[] = {
        {R"({"mcp": {"toolGroups": ["files", "  browser\t"]}})", true},
        {R"({"mcp": {"toolGroups": [3, "browser"]}})", true},
        {R"({"mcp": {"toolGroups": ["files,browser"]}})", false},  // elements are not cut
        {R"({"mcp": {"toolGroups": ["Browser"]}})", false},
        {R"({"mcp": {"toolGroups": []}})", false},
        {R"({"mcp": {"toolGroups": "files, browser"}})", true},
        {R"({"mcp": {"toolGroups": ",,browser,"}})", true},
        {"{\"mcp\": {\"toolGroups\": \"\\u00a0browser\\u3000\"}}", true},  // Unicode blanks
        {"{\"mcp\": {\"toolGroups\": \"\\u200bbrowser\"}}", false},  // a zero-width space is none
        {R"({"mcp": {"toolGroups": "files, Browser"}})", false},
        {R"({"mcp": {"toolGroups": ""}})", false},
        {R"({"mcp": {"toolGroups": {"browser": true}}})", false},
        {R"({"mcp": {"toolGroups": 1}})", false},
        {R"({"mcp": {"toolGroups": true}})", false},
        {R"({"mcp": {"toolGroups": null}})", false},
        {R"({"mcp": {}})", false},
        {R"({"toolGroups": ["browser"]})", false},
        {R"({"mcp": ["browser"]})", false},
        {"", false},
        {" \r\n\t{\"mcp\": {\"toolGroups\": [\"browser\"]}} \n", true},
        {R"({"mcp": {"toolGroups": ["browser"]}} x)", false},
        {R"([{"mcp": {"toolGroups": ["browser"]}}])", false},
        {"\xEF\xBB\xBF{\"mcp\": {\"toolGroups\": [\"browser\"]}}", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(agent_control_enabled_in(c.bytes), c.on) << c.bytes;
    }
}

// The two texts differ in length, 36 bytes against 34. Switching between them therefore changes
// the file's size, and the cache notices it even if both writes get the same modification time.
constexpr std::string_view kOn = R"({"mcp": {"toolGroups": ["browser"]}})";
constexpr std::string_view kOff = R"({"mcp": {"toolGroups": ["files"]}})";

class AgentControlFile : public testing::Test {
protected:
    test::TempDir dir_;
    fs::path config_ = dir_.path / "config.json";
    // Starts without a config source, so each test decides when, and with what, to set it.
    BrowserModel model_{std::nullopt, Broker(broker_limits().limits, 4100), BrowserSettings{},
                        false};

    // A failed ASSERT leaves only this helper; the calling test goes on.
    void write(std::string_view bytes) { ASSERT_TRUE(platform::replace_file_atomically(config_, bytes)); }
    // Gives the file a fixed modification time.
    void stamp(long seconds) {
        // The entries are the access time and the modification time, in that order. Fixing the
        // nanoseconds as well makes two stamps with the same seconds fully equal.
        const timespec times[2] = {{seconds, 5}, {seconds, 5}};
        ASSERT_EQ(::utimensat(AT_FDCWD, config_.c_str(), times, 0), 0);
    }
    // Refreshes before it reads, so every call may change the model. The lock is taken only after
    // the refresh has returned.
    bool flag() {
        refresh_agent_control(model_);
        return lock_broker_state(model_)->agent_control;
    }
    // Returns a copy, so the lock is released on return. A source must have been set, because its
    // pointer is followed without a check.
    std::optional<AgentControlCache> cache() {
        return *model_.agent_control_source()->cache.lock();
    }
};

TEST_F(AgentControlFile, NothingBeforeTheSourceIsSet) {
    // The file says on, so the flag staying off shows that it isn't consulted without a source.
    write(kOn);
    EXPECT_FALSE(refresh_agent_control(model_).changed);
    EXPECT_FALSE(lock_broker_state(model_)->agent_control);

    // No path is a setting of its own and uses up the single chance to set a source.
    model_.set_agent_control_source(std::nullopt);
    model_.set_agent_control_source(config_);  // set once: the first one stays
    EXPECT_FALSE(flag());
    EXPECT_EQ(model_.agent_control_source()->config_path, std::nullopt);
}

TEST_F(AgentControlFile, SizeCapAndFilesThatAreNoRegularFile) {
    model_.set_agent_control_source(config_);
    // The blanks after the JSON are valid white space, so only the size can decide whether this
    // file is accepted.
    std::string big(kMaxViewerConfigBytes, ' ');
    big.replace(0, kOn.size(), kOn);
    write(big);
    EXPECT_TRUE(flag());  // exactly 8 MiB is read
    ASSERT_TRUE(cache());
    EXPECT_EQ(cache()->size, kMaxViewerConfigBytes);

    big += ' ';
    write(big);
    EXPECT_FALSE(flag());
    // A file that is too large leaves no cache entry, unlike one with broken JSON, which is cached
    // as off.
    EXPECT_EQ(cache(), std::nullopt);

    // This file says on, so the link case can give off only if the link is not followed.
    const fs::path real = dir_.path / "real.json";
    ASSERT_TRUE(platform::replace_file_atomically(real, kOn));
    const struct {
        const char* name;
        std::function<void()> make;
    } refused[] = {
        {"folder", [&] { fs::create_directory(config_); }},
        {"link", [&] { fs::create_symlink(real, config_); }},
        // A FIFO without a writer would block a plain open: it is answered at once.
        {"fifo", [&] { ASSERT_EQ(::mkfifo(config_.c_str(), 0600), 0); }},
        {"missing", [] {}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // Clears what the previous round made, which may be a folder, a link or a FIFO. The file
        // is then written as on and read, so that the refused object has to turn the flag off and
        // drop an existing cache entry.
        fs::remove_all(config_);
        write(kOn);
        ASSERT_TRUE(flag());
        fs::remove(config_);
        c.make();
        EXPECT_FALSE(flag());
        EXPECT_EQ(cache(), std::nullopt);
    }
}

TEST_F(AgentControlFile, SameSizeAndTimeIsNotReadAgain) {
    model_.set_agent_control_source(config_);
    write(R"({"mcp": {"toolGroups": ["browser"]}})");
    stamp(1700000000);
    EXPECT_TRUE(flag());
    // Same length, same time: the cached value stays although the text says off.
    write(R"({"mcp": {"toolGroups": ["browsex"]}})");
    stamp(1700000000);
    EXPECT_TRUE(flag());
    // Another time: read again.
    stamp(1700000001);
    EXPECT_FALSE(flag());
    // A broken file is cached as off too.
    write("{not json at all, but long enough}");
    EXPECT_FALSE(flag());
    ASSERT_TRUE(cache());
    EXPECT_FALSE(cache()->enabled);
}

TEST_F(AgentControlFile, SwitchingOffWithdrawsRequestsAndEndsLeases) {
    model_.set_agent_control_source(config_);
    write(kOn);
    const AgentControlChange on = refresh_agent_control(model_);
    EXPECT_TRUE(on.changed);
    EXPECT_EQ(on.ended, std::nullopt);
    {
        auto broker = lock_broker_state(model_);
        // The ids come from the list's length before each push, r0 to r3. The two pending requests
        // are kept apart by a granted one, so the later check also covers the order.
        for (RequestState state : {RequestState::pending, RequestState::granted,
                                   RequestState::pending, RequestState::denied}) {
            ControlRequest request;
            request.id = "r" + std::to_string(broker->requests.size());
            request.state = state;
            broker->requests.push_back(request);
        }
        for (const char* id : {"lease-000000000001", "lease-000000000002"}) {
            Lease lease;
            lease.id = id;
            lease.token = std::string("token-") + id;
            broker->leases.push_back(lease);
        }
    }
    // Only a flip of the flag counts as a change; the requests and leases just added do not.
    EXPECT_FALSE(refresh_agent_control(model_).changed);  // unchanged: nothing happens

    write(kOff);
    const AgentControlChange off = refresh_agent_control(model_);
    EXPECT_TRUE(off.changed);
    ASSERT_TRUE(off.ended);
    // Both leases are removed, but the change names only the first one.
    EXPECT_EQ(off.ended->lease, "lease-000000000001");
    EXPECT_EQ(off.ended->reason, LeaseEndReason::agentControlOff);
    {
        auto broker = lock_broker_state(model_);
        EXPECT_TRUE(broker->leases.empty());
        std::vector<RequestState> states;
        for (const ControlRequest& r : broker->requests) states.push_back(r.state);
        // Only pending requests are withdrawn. Those already granted or denied keep their state,
        // and none is removed from the list.
        EXPECT_EQ(states, (std::vector<RequestState>{RequestState::withdrawn, RequestState::granted,
                                                     RequestState::withdrawn, RequestState::denied}));
    }
    // The end of a lease is reported once; a further refresh with the same file has nothing to
    // tell.
    const AgentControlChange again = refresh_agent_control(model_);
    EXPECT_FALSE(again.changed);
    EXPECT_EQ(again.ended, std::nullopt);

    // On and off again without leases: a change, nothing ended.
    write(kOn);
    EXPECT_TRUE(refresh_agent_control(model_).changed);
    write(kOff);
    const AgentControlChange bare = refresh_agent_control(model_);
    EXPECT_TRUE(bare.changed);
    EXPECT_EQ(bare.ended, std::nullopt);
}

}  // namespace
}  // namespace corvane::browser
