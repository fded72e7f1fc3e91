#pragma once
// UTF-8 and Unicode character helpers. Characters are Unicode scalar values.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::text {

// True when `s` is well-formed UTF-8 (no overlongs, no surrogates, <= U+10FFFF).
bool is_valid_utf8(std::string_view s);

// Decodes one scalar value at `pos` of well-formed UTF-8 and advances `pos`.
// On malformed input returns U+FFFD and advances by one byte.
char32_t decode_next(std::string_view s, std::size_t& pos);

// Appends the UTF-8 form of `c` to `out`.
void append_utf8(std::string& out, char32_t c);

// Unicode White_Space property.
bool is_white_space(char32_t c);

// C0 controls, DEL and C1 controls (U+0000-U+001F, U+007F-U+009F).
bool is_control(char32_t c);

// Trims Unicode White_Space from both ends.
std::string_view trim_white_space(std::string_view s);

// True when `s` is empty or made only of White_Space.
bool is_blank(std::string_view s);

// The first `max_chars` scalar values of `s` (UTF-8), cut on a character boundary.
std::string cut_to_chars(std::string_view s, std::size_t max_chars);

// Number of scalar values in well-formed UTF-8.
std::size_t char_count(std::string_view s);

// Lower-case hexadecimal form of the bytes.
std::string to_hex(std::string_view bytes);

}  // namespace corvane::text
