#pragma once
// The program's own window icon, drawn in code: a rounded square in the
// brand colour with a light "C".
#include <cstdint>
#include <optional>

#include "framework/config.h"

namespace corvane::config {

inline constexpr std::uint32_t kIconSize = 64;

// The default window icon, kIconSize pixels square; none if it cannot be made.
std::optional<fw::RgbaImage> load_default_window_icon();

}  // namespace corvane::config
