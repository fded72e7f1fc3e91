#pragma once
// Errors are values: an operation returns its result or one display text.
#include <expected>
#include <string>

namespace corvane {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

}  // namespace corvane
