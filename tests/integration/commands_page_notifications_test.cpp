// The notification plug-in's page commands: permission questions answer
// granted, and a page's own notifications reach the program's poster on the
// main thread, after the page has its answer.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "framework/builder.h"
#include "framework/plugins/notification.h"
#include "support/framework_helpers.h"
#include "support/headless_backend.h"

namespace corvane::fw {
namespace {

// Used to build the grants in SetUp. A command that is missing here would be stopped by the access
// check and would not reach the plug-in.
const std::vector<std::string> kNotificationCommands = {
    "batch",
    "cancel",
    "check_permissions",
    "create_channel",
    "delete_channel",
    "get_active",
    "get_pending",
    "is_permission_granted",
    "list_channels",
    "notify",
    "permission_state",
    "register_action_types",
    "register_listener",
    "remove_active",
    "request_permission",
    "show",
};

class PageNotifications : public testing::Test {
protected:
    void SetUp() override {
        std::vector<std::string> keys;
        for (const auto& command : kNotificationCommands) {
            keys.push_back("plugin:notification|" + command);
        }
        // Granted although no such command exists, so that the "not found" error comes from behind
        // the access check.
        keys.emplace_back("plugin:notification|unknown");
        Builder builder;
        // This stands in for the system's notifications: it keeps each set of options together
        // with the thread it arrived on. Entry i of threads_ belongs to entry i of posted_, and
        // both are guarded by mutex_.
        builder.plugin(std::make_shared<NotificationPlugin>([this](const Json& options) {
            std::lock_guard lock(mutex_);
            posted_.push_back(options);
            threads_.push_back(std::this_thread::get_id());
        }));
        auto built = builder.build(
            test::context_with({test::window_config("main")}, test::grant(keys, {"main"})),
            backend_);
        ASSERT_TRUE(built) << built.error();
        app_.emplace(*built);
        run_.emplace(*app_, backend_);
    }

    std::string call(std::string command, Payload payload = Json::object()) {
        const auto answer =
            backend_->page_invokes("main", "plugin:notification|" + command, std::move(payload));
        if (!answer) return "no answer";
        return (answer->ok ? "ok " : "error ") + answer->value.dump();
    }
    std::vector<Json> posted() {
        // The page has its answer before its notification is posted, so the queue is drained
        // first; without this the list could still be short. The lock is taken only afterwards,
        // because the poster needs the same mutex.
        backend_->run_until_idle();
        std::lock_guard lock(mutex_);
        return posted_;
    }

    std::mutex mutex_;
    std::vector<Json> posted_;
    std::vector<std::thread::id> threads_;
    std::shared_ptr<test::HeadlessBackend> backend_ = std::make_shared<test::HeadlessBackend>();
    std::optional<App> app_;
    std::optional<test::HeadlessRun> run_;
};

TEST_F(PageNotifications, EveryGrantedCommandHasASensibleAnswer) {
    const std::pair<const char*, const char*> answers[] = {
        {"is_permission_granted", "ok true"},
        {"request_permission", R"(ok "granted")"},
        {"permission_state", R"(ok "granted")"},
        {"check_permissions", R"(ok "granted")"},
        {"get_active", "ok []"},
        {"get_pending", "ok []"},
        {"list_channels", "ok []"},
        {"cancel", "ok null"},
        {"create_channel", "ok null"},
        {"delete_channel", "ok null"},
        {"register_listener", "ok null"},
        {"register_action_types", "ok null"},
        {"remove_active", "ok null"},
        {"notify", "ok null"},
        {"show", "ok null"},
        {"batch", "ok null"},
    };
    // Each call sends an empty object, so these are also the answers to missing arguments.
    for (const auto& [command, answer] : answers) EXPECT_EQ(call(command), answer) << command;
    EXPECT_EQ(call("unknown"), R"(error "command plugin:notification|unknown not found")");
    // "notify" and "show" hand their (here empty) options to the poster, which
    // decides what can be shown; the other commands post nothing.
    EXPECT_EQ(posted(), (std::vector<Json>{Json::object(), Json::object()}));
}

TEST_F(PageNotifications, APageNotificationIsPostedOnTheMainThread) {
    const Json first = {{"title", "Build done"}, {"body", "3 files <b>changed</b>"}};
    const Json second = {{"title", "Second"}};
    // The two commands take different shapes: "notify" reads the notification from under
    // "options", while "show" takes the whole argument object as the notification.
    EXPECT_EQ(call("notify", Json{{"options", first}}), "ok null");
    EXPECT_EQ(call("show", second), "ok null");
    // Arguments that hold no object, or raw bytes, show nothing.
    EXPECT_EQ(call("notify", Json::array({first})), "ok null");
    EXPECT_EQ(call("notify", Bytes{1, 2}), "ok null");
    // Four calls were answered with "ok null", but only the two with usable objects were posted,
    // unchanged and in the order of the calls.
    EXPECT_EQ(posted(), (std::vector<Json>{first, second}));

    std::thread::id main_thread;
    // Runs on the loop's thread and returns after the function has run, so the id can be compared
    // right away.
    backend_->on_main([&] { main_thread = std::this_thread::get_id(); });
    std::lock_guard lock(mutex_);
    for (const auto& id : threads_) EXPECT_EQ(id, main_thread);
}

TEST_F(PageNotifications, ABatchShowsAtMostItsFirstSixteen) {
    Json list = Json::array();
    for (int i = 0; i < 20; ++i) list.push_back(Json{{"title", "n" + std::to_string(i)}});
    // A bad entry inside the first sixteen shows whether it still takes up a place.
    list[3] = "not an object";
    EXPECT_EQ(call("batch", Json{{"notifications", list}}), "ok null");
    const auto shown = posted();
    // The limit is applied before bad entries are dropped: of entries 0 to 15, number 3 is
    // skipped, which leaves 15. The last one posted is "n15"; "n16" does not move up to fill the
    // gap.
    ASSERT_EQ(shown.size(), 15u);
    EXPECT_EQ(shown.front(), list[0]);
    EXPECT_EQ(shown.back(), list[15]);
}

}  // namespace
}  // namespace corvane::fw
