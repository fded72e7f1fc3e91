#pragma once
// What every fuzz target shares: the libFuzzer entry point's signature, the
// input as text, and a check that ends the run when an invariant fails
// (libFuzzer then keeps the input as a crash).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#define CORVANE_FUZZ_TARGET \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)

namespace corvane::fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void invariant_failed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: invariant failed: %s\n", file, line, what);
    std::abort();
}

}  // namespace corvane::fuzz

#define FUZZ_CHECK(condition) \
    ((condition) ? void(0) : ::corvane::fuzz::invariant_failed(#condition, __FILE__, __LINE__))
