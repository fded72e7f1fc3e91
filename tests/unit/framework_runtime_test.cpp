// The asynchronous runtime: tasks, blocking tasks and timers.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <memory>
#include <string>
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

// Whether the thread `tid` of this process waits on a futex (a join, a lock).
bool waits_on_futex(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return in >> number && number == SYS_futex;
}

// A stop from one of the runtime's own tasks cannot wait for that task. The
// runtime's destruction, on another thread, waits for it; inside that task
// the runtime is left to it. Neither frees what the task's thread still runs.
TEST(AsyncRuntime, AStopFromItsOwnTaskIsWaitedForWhereverTheRuntimeEnds) {
    for (const bool destroyed_inside : {false, true}) {
        SCOPED_TRACE(destroyed_inside ? "destroyed inside the task" : "destroyed elsewhere");
        auto runtime = std::make_unique<AsyncRuntime>(2, 1);
        std::promise<void> stopped;
        auto stop_done = stopped.get_future();
        std::atomic<pid_t> destroyer{0};
        std::atomic<bool> destroyed{false};
        std::atomic<bool> destroyed_while_running{false};
        std::promise<void> ended;
        auto task_ended = ended.get_future();
        runtime->spawn([&] {
            runtime->stop();
            if (destroyed_inside) {
                runtime.reset();
            } else {
                stopped.set_value();
                // Held until the destruction has ended or waits.
                while (!destroyed && !(destroyer != 0 && waits_on_futex(destroyer))) {
                    std::this_thread::yield();
                }
                destroyed_while_running = destroyed.load();
            }
            ended.set_value();
        });
        if (destroyed_inside) {
            task_ended.wait();
            EXPECT_FALSE(runtime);
            continue;
        }
        stop_done.wait();
        std::thread destroy([&] {
            destroyer = static_cast<pid_t>(::gettid());
            runtime.reset();
            destroyed = true;
        });
        destroy.join();
        EXPECT_FALSE(destroyed_while_running);
        EXPECT_EQ(task_ended.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    }
}

}  // namespace
}  // namespace corvane::fw
