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

// One io_context and the threads that run it, started on first use.
class Pool {
public:
    explicit Pool(std::size_t threads) : size_(threads) {}
    ~Pool() { stop(); }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    asio::io_context& context() {
        std::lock_guard lock(threads_mutex_);
        if (!started_ && !stopped_) {
            started_ = true;
            for (std::size_t i = 0; i < size_; ++i)
                threads_.emplace_back([this] { context_.run(); });
        }
        return context_;
    }

    [[nodiscard]] bool runs_on_current_thread() const {
        std::lock_guard lock(threads_mutex_);
        for (const auto& thread : threads_) {
            if (thread.get_id() == std::this_thread::get_id()) return true;
        }
        return false;
    }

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
        for (auto& thread : threads) {
            if (thread.get_id() == std::this_thread::get_id()) {
                thread.detach();
            } else if (thread.joinable()) {
                thread.join();
            }
        }
    }

private:
    std::size_t size_;
    asio::io_context context_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{
        asio::make_work_guard(context_)};
    mutable std::mutex threads_mutex_;  // guards what follows
    bool started_ = false;
    bool stopped_ = false;
    std::vector<std::thread> threads_;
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
    // tasks: that thread is still running the pool, so the pools are stopped
    // and left behind rather than destroyed under it.
    const bool inside =
        impl_->work.runs_on_current_thread() || impl_->blocking.runs_on_current_thread();
    impl_->work.stop();
    impl_->blocking.stop();
    if (inside) (void)impl_.release();
}

void AsyncRuntime::stop() {
    impl_->work.stop();
    impl_->blocking.stop();
}

void AsyncRuntime::spawn(RuntimeTask task) { asio::post(impl_->work.context(), std::move(task)); }

void AsyncRuntime::spawn_blocking(RuntimeTask task) {
    asio::post(impl_->blocking.context(), std::move(task));
}

TimerHandle AsyncRuntime::after(std::chrono::milliseconds delay, RuntimeTask task) {
    auto state = std::make_shared<detail::TimerState>(impl_->work.context());
    state->timer.expires_after(delay);
    state->timer.async_wait([state, task = std::move(task)](const asio::error_code& error) mutable {
        if (!error && !state->cancelled) task();
    });
    return TimerHandle(state);
}

}  // namespace corvane::fw
