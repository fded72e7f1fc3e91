#pragma once
// The asynchronous runtime: a few worker threads for short tasks, a separate
// set for tasks that block (process waits, HTTP calls), and steady timers.
// Threads start on first use. Tasks run once each, in no fixed order.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace corvane::fw {

using RuntimeTask = std::move_only_function<void()>;

namespace detail {
struct RuntimeImpl;
struct TimerState;
}  // namespace detail

// A pending timer; cancel() keeps its task from running if it has not started.
class TimerHandle {
public:
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<detail::TimerState> state) : state_(std::move(state)) {}
    void cancel() const;

private:
    std::shared_ptr<detail::TimerState> state_;
};

class AsyncRuntime {
public:
    explicit AsyncRuntime(std::size_t workers = 4, std::size_t blocking = 8);
    ~AsyncRuntime();  // stops the threads; tasks not yet started are dropped
    AsyncRuntime(const AsyncRuntime&) = delete;
    AsyncRuntime& operator=(const AsyncRuntime&) = delete;

    // Waits for the tasks that are running to end and stops the threads;
    // tasks and timers not yet started never run. Later tasks are dropped.
    // Called from one of the runtime's own tasks, it cannot wait for that
    // one: the runtime's destruction (or a later stop) on another thread
    // waits for it, and lets go of what never ran only then.
    void stop();

    void spawn(RuntimeTask task);
    void spawn_blocking(RuntimeTask task);
    // Runs `task` on a worker once `delay` has passed.
    TimerHandle after(std::chrono::milliseconds delay, RuntimeTask task);

private:
    std::unique_ptr<detail::RuntimeImpl> impl_;
};

}  // namespace corvane::fw
