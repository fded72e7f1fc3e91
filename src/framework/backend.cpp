/*
 * Turns the direction name sent by a page into its enum value through a fixed table.
 */
#include "framework/backend.h"

#include <array>
#include <utility>

namespace corvane::fw {

std::optional<ResizeDirection> parse_resize_direction(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, ResizeDirection>, 8> names = {{
        {"East", ResizeDirection::East},
        {"North", ResizeDirection::North},
        {"NorthEast", ResizeDirection::NorthEast},
        {"NorthWest", ResizeDirection::NorthWest},
        {"South", ResizeDirection::South},
        {"SouthEast", ResizeDirection::SouthEast},
        {"SouthWest", ResizeDirection::SouthWest},
        {"West", ResizeDirection::West},
    }};
    // The match is exact and case-sensitive: "NorthWest" yields a direction, while "northwest" or
    // an empty text falls through to none.
    for (const auto& [name, direction] : names) {
        if (name == text) return direction;
    }
    return std::nullopt;
}

}  // namespace corvane::fw
