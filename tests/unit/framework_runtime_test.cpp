// The asynchronous runtime: tasks, blocking tasks and timers.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "framework/runtime.h"

namespace corvane::fw {
namespace {

TEST(AsyncRuntime, RunsMoveOnlyTasksOffTheCallingThread) {
    AsyncRuntime runtime(2, 2);
    for (const bool blocking : {false, true}) {
        std::promise<std::thread::id> ran;
        auto where = ran.get_future();
        auto owned = std::make_unique<int>(5);  // a task may own what it needs
        RuntimeTask task = [ran = std::move(ran), owned = std::move(owned)]() mutable {
            ran.set_value(std::this_thread::get_id());
        };
        if (blocking) {
            runtime.spawn_blocking(std::move(task));
        } else {
            runtime.spawn(std::move(task));
        }
        EXPECT_NE(where.get(), std::this_thread::get_id());
    }
}

TEST(AsyncRuntime, BlockedTasksDoNotHoldUpOthers) {
    AsyncRuntime runtime(1, 2);
    std::promise<void> release;
    auto released = release.get_future().share();
    runtime.spawn_blocking([released] { released.wait(); });
    std::promise<void> second;
    auto done = second.get_future();
    runtime.spawn_blocking([&second] { second.set_value(); });
    done.wait();
    release.set_value();
}

TEST(AsyncRuntime, TimersRunUnlessCancelled) {
    AsyncRuntime runtime(2, 1);
    std::atomic<bool> cancelled_ran{false};
    auto cancelled = runtime.after(std::chrono::milliseconds(1), [&] { cancelled_ran = true; });
    cancelled.cancel();
    std::promise<void> fired;
    auto done = fired.get_future();
    runtime.after(std::chrono::milliseconds(5), [&fired] { fired.set_value(); });
    done.wait();
    EXPECT_FALSE(cancelled_ran);
}

TEST(AsyncRuntime, LastOwnerMayGoAwayInsideItsOwnTask) {
    auto runtime =
        std::make_shared<std::unique_ptr<AsyncRuntime>>(std::make_unique<AsyncRuntime>(1, 1));
    std::promise<void> done;
    auto finished = done.get_future();
    (*runtime)->spawn([runtime, &done] {
        runtime->reset();  // destroys the runtime from one of its own threads
        done.set_value();
    });
    finished.wait();
}

// What never ran when the runtime stopped (a queued task, a pending timer)
// is let go by the stop, not kept with the runtime: it may hold the
// runtime's own owner. A task given to a stopped runtime is dropped at once.
TEST(AsyncRuntime, StopLetsGoOfWhatNeverRan) {
    AsyncRuntime runtime(1, 1);
    auto held = std::make_shared<int>(1);
    const std::weak_ptr<int> watch = held;
    std::promise<void> release;
    auto released = release.get_future().share();
    runtime.spawn_blocking([released] { released.wait(); });
    runtime.spawn_blocking([held] {});
    (void)runtime.after(std::chrono::hours(1), [held] {});
    held.reset();

    std::thread stopper([&] { runtime.stop(); });
    // The stop has begun once a new task is dropped as it is given.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool dropped = false;
    while (!dropped && std::chrono::steady_clock::now() < limit) {
        auto probe = std::make_shared<int>(2);
        const std::weak_ptr<int> probe_watch = probe;
        runtime.spawn_blocking([probe = std::move(probe)] {});  // its one thread is busy
        dropped = probe_watch.expired();
        std::this_thread::yield();
    }
    release.set_value();
    stopper.join();
    ASSERT_TRUE(dropped) << "a task given to the stopped runtime was kept";
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace corvane::fw
