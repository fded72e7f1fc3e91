#pragma once
// A value behind a mutex that remembers when a holder failed: a guard that is
// unwound by an exception, or whose holder calls mark_broken(), leaves the
// value marked broken. Each user decides what a broken value means for it.
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace corvane {

template <class T>
class Guarded {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)),
              lock_(std::move(other.lock_)),
              exceptions_(other.exceptions_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) {
                owner_->broken_ = true;
            }
        }

        // True when an earlier holder failed while holding the lock.
        [[nodiscard]] bool broken() const { return owner_->broken_; }
        void mark_broken() { owner_->broken_ = true; }

        T& operator*() { return owner_->value_; }
        T* operator->() { return &owner_->value_; }
        const T& operator*() const { return owner_->value_; }
        const T* operator->() const { return &owner_->value_; }

    private:
        friend class Guarded;
        Guard(Guarded* owner, std::unique_lock<std::mutex> lock)
            : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
        Guarded* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    Guard lock() { return Guard(this, std::unique_lock<std::mutex>(mutex_)); }

    // Takes the lock only when it is free at once.
    std::optional<Guard> try_lock() {
        std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock()) return std::nullopt;
        return Guard(this, std::move(lock));
    }

private:
    std::mutex mutex_;
    bool broken_ = false;  // guarded by mutex_
    T value_{};
};

}  // namespace corvane
