#pragma once
// Bytes that must not outlive their use: a cookie's value, a token. They live
// on the heap, move but never copy, and are overwritten with zeros before
// their storage is released (on destruction, and when a value is assigned
// over them).
#include <cstddef>
#include <string_view>

namespace corvane {

class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::string_view bytes);
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes();

    [[nodiscard]] std::string_view view() const { return {data_, size_}; }
    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }

    // Wipes and releases the bytes now; the value is empty afterwards.
    void clear() noexcept;

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

// Called with every buffer just after it was wiped and just before it is
// freed. Unset (null) in the program; tests set it to see what is released.
using SecretReleaseHook = void (*)(const char* bytes, std::size_t size);
void set_secret_release_hook(SecretReleaseHook hook);

}  // namespace corvane
