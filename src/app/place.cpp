/*
 * Checks a viewer place and hands back an unchanged copy: the size and prefix tests come first,
 * then a pass over the decoded characters.
 */
#include "app/place.h"

#include "common/text.h"

namespace corvane::app {

namespace {

constexpr std::size_t kMinPlaceBytes = 2;
constexpr std::size_t kMaxPlaceBytes = 2048;

}  // namespace

std::optional<std::string> validate_place(std::string_view place) {
    if (place.size() < kMinPlaceBytes || place.size() > kMaxPlaceBytes) return std::nullopt;
    // The UTF-8 test precedes the loop, so decode_next only meets well-formed bytes.
    if (!place.starts_with("/?") || !text::is_valid_utf8(place)) return std::nullopt;
    std::size_t pos = 0;
    while (pos < place.size()) {
        const char32_t c = text::decode_next(place, pos);
        if (c == U'\\' || text::is_control(c) || text::is_white_space(c)) return std::nullopt;
    }
    return std::string(place);
}

}  // namespace corvane::app
