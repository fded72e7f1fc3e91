#include "framework/runtime.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#define ASIO_STANDALONE
#define ASIO_NO_DEPRECATED
#include <asio.hpp>

namespace corvane::fw {

namespace detail {

// An io_context that can let go of the handlers it still holds before it
// is destroyed.
class Context : public asio::io_context {
public:
    using asio::io_context::shutdown;
};

// One io_context and the threads that run it, started on first use.
class Pool {
public:
    explicit Pool(std::size_t threads) : size_(threads) {}
    ~Pool() { stop(); }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Calls `use` with the context while the pool takes work; false once it
    // has stopped. Under the lock, so nothing is queued after the pool let go
    // of what it held.
    template <class Use>
    bool with_context(Use&& use) {
        std::lock_guard lock(threads_mutex_);
        if (stopped_) return false;
        if (!started_) {
            started_ = true;
            for (std::size_t i = 0; i < size_; ++i)
                threads_.emplace_back([this] { run_thread(); });
        }
        std::forward<Use>(use)(static_cast<asio::io_context&>(context_));
        return true;
    }

    [[nodiscard]] bool runs_on_current_thread() const {
        std::lock_guard lock(threads_mutex_);
        for (const auto& thread : threads_) {
            if (thread.get_id() == std::this_thread::get_id()) return true;
        }
        return false;
    }

    // Waits for the pool's threads to end, all but the calling one when it is
    // one of them: that one is kept, and joined by the next stop from another
    // thread (the pool's destruction among them), so that the context is
    // never let go while that thread still runs it.
    void stop() {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(threads_mutex_);
            stopped_ = true;
            threads = std::move(threads_);
            threads_.clear();
        }
        work_.reset();
        context_.stop();
        std::optional<std::thread> caller;
        for (auto& thread : threads) {
            if (thread.get_id() == std::this_thread::get_id()) {
                caller = std::move(thread);
            } else if (thread.joinable()) {
                thread.join();
            }
        }
        if (caller) {
            std::lock_guard lock(threads_mutex_);
            threads_.push_back(std::move(*caller));
            return;
        }
        // The tasks and timers that never started are let go here: one left
        // queued may hold the runtime's owner, and so the runtime, for ever.
        context_.shutdown();
    }

    // Lets the calling thread, one of the pool's, go on alone; once it is out
    // of the context's run it calls `release`, which may destroy the pool.
    // For a pool whose owner went away inside one of its tasks: once
    // stopped, the others have been joined.
    void let_caller_go(std::move_only_function<void()> release) {
        std::lock_guard lock(threads_mutex_);
        for (auto& thread : threads_) {
            if (thread.get_id() == std::this_thread::get_id()) thread.detach();
        }
        std::erase_if(threads_, [](const std::thread& thread) { return !thread.joinable(); });
        leaver_ = std::this_thread::get_id();
        release_ = std::move(release);
    }

private:
    void run_thread() {
        context_.run();
        std::move_only_function<void()> release;
        {
            std::lock_guard lock(threads_mutex_);
            if (leaver_ == std::this_thread::get_id()) release = std::move(release_);
        }
        // Nothing of the pool is touched after this.
        if (release) release();
    }

    std::size_t size_;
    Context context_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{
        asio::make_work_guard(context_)};
    mutable std::mutex threads_mutex_;  // guards what follows
    bool started_ = false;
    bool stopped_ = false;
    std::vector<std::thread> threads_;
    std::thread::id leaver_;
    std::move_only_function<void()> release_;
};

struct RuntimeImpl {
    RuntimeImpl(std::size_t workers, std::size_t blockers) : work(workers), blocking(blockers) {}
    Pool work;
    Pool blocking;
};

struct TimerState {
    explicit TimerState(asio::io_context& context) : timer(context) {}
    asio::steady_timer timer;
    std::atomic<bool> cancelled{false};
};

}  // namespace detail

void TimerHandle::cancel() const {
    if (!state_) return;
    state_->cancelled = true;
    // The timer itself belongs to its pool's threads.
    asio::post(state_->timer.get_executor(), [state = state_] { state->timer.cancel(); });
}

AsyncRuntime::AsyncRuntime(std::size_t workers, std::size_t blocking)
    : impl_(std::make_unique<detail::RuntimeImpl>(workers, blocking)) {}

AsyncRuntime::~AsyncRuntime() {
    // The last handle on the runtime's owner may go away inside one of its own
    // tasks: that thread is still running its pool, so the pools are stopped
    // and left to that thread, which destroys them once out of its pool's run.
    const bool in_work = impl_->work.runs_on_current_thread();
    const bool inside = in_work || impl_->blocking.runs_on_current_thread();
    impl_->work.stop();
    impl_->blocking.stop();
    if (inside) {
        detail::RuntimeImpl* impl = impl_.release();
        (in_work ? impl->work : impl->blocking).let_caller_go([impl] { delete impl; });
    }
}

void AsyncRuntime::stop() {
    impl_->work.stop();
    impl_->blocking.stop();
}

// A task given to a stopped runtime is dropped as the call returns.
void AsyncRuntime::spawn(RuntimeTask task) {
    (void)impl_->work.with_context(
        [&](asio::io_context& context) { asio::post(context, std::move(task)); });
}

void AsyncRuntime::spawn_blocking(RuntimeTask task) {
    (void)impl_->blocking.with_context(
        [&](asio::io_context& context) { asio::post(context, std::move(task)); });
}

TimerHandle AsyncRuntime::after(std::chrono::milliseconds delay, RuntimeTask task) {
    std::shared_ptr<detail::TimerState> state;
    (void)impl_->work.with_context([&](asio::io_context& context) {
        state = std::make_shared<detail::TimerState>(context);
        state->timer.expires_after(delay);
        state->timer.async_wait(
            [state, task = std::move(task)](const asio::error_code& error) mutable {
                if (!error && !state->cancelled) task();
            });
    });
    return TimerHandle(state);
}

}  // namespace corvane::fw
