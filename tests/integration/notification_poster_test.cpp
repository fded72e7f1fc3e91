// The running program's notification poster against the stand-in server on a
// private bus: it never holds up its caller, bounds what waits, reports
// failures after the call's time-out, and hands a click on its own toast back
// with the toast's launch address.
#include "app/notification_poster.h"

#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "support/notification_bus.h"
#include "support/wait_for.h"

namespace corvane::app {
namespace {

using namespace std::chrono_literals;

// What the poster reports and hands back, waited for without sleeping.
struct Observed {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    std::vector<std::string> activated;

    void add(std::vector<std::string>& to, std::string value) {
        {
            std::lock_guard lock(mutex);
            to.push_back(std::move(value));
        }
        changed.notify_all();
        g_main_context_wakeup(nullptr);
    }
    // The bound only keeps a broken poster from hanging the run.
    bool wait_for(const std::vector<std::string>& of, std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 60s, [&] { return of.size() >= count; });
    }
    std::vector<std::string> copy(const std::vector<std::string>& of) {
        std::lock_guard lock(mutex);
        return of;
    }
};

NotificationRequest request(std::string title, std::optional<std::string> place = {}) {
    return {.title = std::move(title),
            .subtitle = "",
            .body = "",
            .place = std::move(place),
            .background_only = false};
}

class NotificationPosterTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(bus.address.empty()) << bus.failure; }

    NotificationPosterOptions options(std::chrono::milliseconds timeout,
                                      std::size_t max_waiting = kMaxWaitingToasts) {
        return {.bus_address = bus.address,
                .call_timeout = timeout,
                .max_waiting = max_waiting,
                .report = [this](std::string_view line) {
                    observed.add(observed.lines, std::string(line));
                }};
    }

    test::NotificationBus bus;
    Observed observed;
};

TEST_F(NotificationPosterTest, FailuresAreReportedPerSource) {
    struct Case {
        std::vector<std::string> flags;  // none: no server on the bus
        ToastSource source;
        std::string line;
    };
    const Case cases[] = {
        {{},
         ToastSource::Viewer,
         "[corvane-desktop] a notification could not be posted: no-notifier\n"},
        {{"--refuse"},
         ToastSource::Viewer,
         "[corvane-desktop] a notification could not be posted: refused\n"},
        {{"--silent"},
         ToastSource::Viewer,
         "[corvane-desktop] a notification could not be posted: no-notifier\n"},
        {{"--refuse"},
         ToastSource::Page,
         "[corvane-desktop] a page's notification was not shown: refused\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.flags));
        if (c.flags.empty()) {
            bus.stop_service();
        } else {
            ASSERT_TRUE(bus.start_service(c.flags));
        }
        const std::size_t before = observed.copy(observed.lines).size();
        // A server that answers has the full time; a silent one times out soon.
        NotificationPoster poster(
            options(c.flags == std::vector<std::string>{"--silent"} ? 300ms : 5s));
        ASSERT_TRUE(poster.post(request("Hi"), c.source));
        ASSERT_TRUE(observed.wait_for(observed.lines, before + 1));
        EXPECT_EQ(observed.copy(observed.lines).back(), c.line);
    }
}

TEST_F(NotificationPosterTest, ASilentServerNeverHoldsUpTheCallersLoop) {
    ASSERT_TRUE(bus.start_service({"--silent"}));
    NotificationPoster poster(options(3s));
    ASSERT_TRUE(poster.post(request("Hi"), ToastSource::Viewer));

    // This thread's loop keeps its timer firing while the server keeps the
    // poster waiting, until the failure arrives after the call's time-out.
    int ticks = 0;
    int ticks_with_call_outstanding = 0;
    const guint timer = g_timeout_add(
        20,
        +[](gpointer count) -> gboolean {
            ++*static_cast<int*>(count);
            return G_SOURCE_CONTINUE;
        },
        &ticks);
    while (observed.copy(observed.lines).empty()) {
        g_main_context_iteration(nullptr, TRUE);
        if (!bus.recorded().empty()) ticks_with_call_outstanding = ticks;
    }
    g_source_remove(timer);
    EXPECT_GE(ticks_with_call_outstanding, 3);
    EXPECT_EQ(observed.copy(observed.lines),
              std::vector<std::string>{
                  "[corvane-desktop] a notification could not be posted: no-notifier\n"});
    EXPECT_EQ(bus.recorded().front(), Json({{"method", "GetCapabilities"}}));
}

TEST_F(NotificationPosterTest, AFloodWaitsBoundedPerSource) {
    ASSERT_TRUE(bus.start_service({"--silent"}));
    {
        // No call ends while the flood comes in.
        NotificationPoster poster(options(60s));
        std::size_t accepted = 0;
        for (int i = 0; i < 40; ++i) {
            accepted +=
                poster.post(request("page " + std::to_string(i)), ToastSource::Page) ? 1 : 0;
        }
        // The one being posted counts among those waiting.
        EXPECT_EQ(accepted, kMaxWaitingToasts);
        // The viewer's toasts have a bound of their own.
        EXPECT_TRUE(poster.post(request("viewer"), ToastSource::Viewer));
        // One call at a time reaches the server.
        EXPECT_LE(bus.recorded().size(), 1u);
    }
    // Once the toast that filled the queue has failed, there is room again.
    NotificationPoster poster(options(300ms, 1));
    ASSERT_TRUE(poster.post(request("first"), ToastSource::Page));
    ASSERT_TRUE(observed.wait_for(observed.lines, 1));
    EXPECT_TRUE(poster.post(request("again"), ToastSource::Page));
}

// A toast whose caller no longer wants it by the time it would be shown
// never reaches the server; the one after it does.
TEST_F(NotificationPosterTest, AToastNoLongerWantedIsNeitherShownNorReported) {
    ASSERT_TRUE(bus.start_service());
    std::vector<std::string> outcomes;
    NotificationPoster poster(options(5s));
    const auto heard = [&](std::string title) {
        return [&, title](const Status& posted) {
            observed.add(outcomes, title + (posted ? " posted" : " failed"));
        };
    };
    ASSERT_TRUE(poster.post(request("unwanted"), ToastSource::Viewer, heard("unwanted"),
                            [] { return false; }));
    ASSERT_TRUE(poster.post(request("wanted"), ToastSource::Viewer, heard("wanted"),
                            [] { return true; }));
    ASSERT_TRUE(observed.wait_for(outcomes, 1));
    EXPECT_EQ(observed.copy(outcomes), std::vector<std::string>{"wanted posted"});
    std::vector<Json> shown;
    for (const Json& call : bus.recorded()) {
        if (call.contains("summary")) shown.push_back(call["summary"]);
    }
    EXPECT_EQ(shown, std::vector<Json>{"wanted"});
    EXPECT_TRUE(observed.copy(observed.lines).empty());
}

std::size_t open_descriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// A poster ended while its call waits on a server that never answers lets
// go of all it held: its loop's wake-up and its bus connection.
TEST_F(NotificationPosterTest, APosterEndedWithACallOutstandingLeavesNoDescriptorOpen) {
    ASSERT_TRUE(bus.start_service({"--silent"}));
    {
        // The process's D-Bus worker thread, and what it keeps, starts with
        // its first connection.
        GDBusConnection* first = g_dbus_connection_new_for_address_sync(
            bus.address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        ASSERT_NE(first, nullptr);
        g_dbus_connection_close_sync(first, nullptr, nullptr);
        g_object_unref(first);
    }
    const std::size_t before = open_descriptors();
    for (std::size_t i = 1; i <= 3; ++i) {
        NotificationPoster poster(options(60s));
        ASSERT_TRUE(poster.post(request("Held"), ToastSource::Viewer));
        // Its call is at the server, which keeps it.
        ASSERT_TRUE(test::wait_for([&] { return bus.recorded().size() >= i; }));
    }
    EXPECT_TRUE(test::wait_for([&] { return open_descriptors() <= before; }))
        << open_descriptors() << " descriptors open, " << before << " before";
    // Nothing was told of the toasts the posters dropped.
    EXPECT_TRUE(observed.copy(observed.lines).empty());
}

// The click can reach the poster after the answer to Notify or, from a busy
// server, before it.
class NotificationPosterClickTest : public NotificationPosterTest,
                                    public testing::WithParamInterface<const char*> {};

TEST_P(NotificationPosterClickTest, AClickOnItsOwnToastHandsBackTheLaunchAddress) {
    ASSERT_TRUE(bus.start_service({GetParam()}));
    NotificationPoster poster(options(5s));
    poster.on_activated(
        [this](std::string launch) { observed.add(observed.activated, std::move(launch)); });
    ASSERT_TRUE(poster.post(request("Done", "/?pane=x"), ToastSource::Viewer));
    ASSERT_TRUE(poster.post(request("Plain"), ToastSource::Page));
    ASSERT_TRUE(observed.wait_for(observed.activated, 2));
    EXPECT_EQ(observed.copy(observed.activated),
              (std::vector<std::string>{"corvane://open?place=%2F%3Fpane%3Dx", "corvane://open"}));
    EXPECT_TRUE(observed.copy(observed.lines).empty());
}

INSTANTIATE_TEST_SUITE_P(ClickOrder, NotificationPosterClickTest,
                         testing::Values("--click", "--click-first"),
                         [](const testing::TestParamInfo<const char*>& order) {
                             return std::string(order.param) == "--click" ? "AfterTheAnswer"
                                                                          : "BeforeTheAnswer";
                         });

}  // namespace
}  // namespace corvane::app
