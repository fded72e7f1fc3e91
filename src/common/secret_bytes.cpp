/*
 * Keeps bytes in one heap buffer with a single owner. Moves hand the pointer over and leave the
 * source empty, and every release goes through clear(), which wipes, then calls the hook, then
 * frees.
 */
#include "common/secret_bytes.h"

#include <atomic>
#include <cstring>
#include <utility>

namespace corvane {

namespace {

std::atomic<SecretReleaseHook> release_hook{nullptr};

}  // namespace

void set_secret_release_hook(SecretReleaseHook hook) { release_hook.store(hook); }

SecretBytes::SecretBytes(std::string_view bytes) {
    // Empty input allocates nothing; the null pointer makes clear() return at once.
    if (bytes.empty()) return;
    data_ = new char[bytes.size()];
    size_ = bytes.size();
    std::memcpy(data_, bytes.data(), bytes.size());
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    // Without this test a self-move would wipe its own bytes.
    if (this != &other) {
        clear();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

SecretBytes::~SecretBytes() { clear(); }

void SecretBytes::clear() noexcept {
    if (data_ == nullptr) return;
    ::explicit_bzero(data_, size_);
    if (const SecretReleaseHook hook = release_hook.load()) hook(data_, size_);
    delete[] data_;
    data_ = nullptr;
    size_ = 0;
}

}  // namespace corvane
