/*
 * Walks UTF-8 text one scalar value at a time. A single strict decoder, sequence_length, lies
 * under validation, trimming, cutting and counting, so they agree on where a character ends. Where
 * decode_next does the stepping, a malformed byte counts as one character of its own, so those
 * functions also finish on invalid text.
 */
#include "common/text.h"

#include <array>

namespace corvane::text {

namespace {

// Length of a well-formed sequence starting at `pos`, or 0 when malformed.
std::size_t sequence_length(std::string_view s, std::size_t pos, char32_t& out) {
    // Reads without a bounds check, so `pos` must lie inside `s`.
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    std::size_t len = 0;
    char32_t c = 0;
    // The smallest value that needs this many bytes; anything below it is an overlong form.
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        // A continuation byte in first place, or a byte from 0xF8 up, cannot start a sequence.
        return 0;
    }
    // Tested before the following bytes are read, so a sequence cut off by the end of the text
    // counts as malformed.
    if (pos + len > s.size()) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) return 0;
        // Each following byte adds six bits: for C3 A9, 0x03 shifted left by six and joined with
        // 0x29 gives U+00E9.
        c = (c << 6) | (b & 0x3F);
    }
    // Refuses C0 80 (overlong zero), ED A0 80 (surrogate U+D800) and F4 90 80 80 (0x110000, past
    // the last character).
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    out = c;
    return len;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        if (static_cast<unsigned char>(s[pos]) < 0x80) {
            ++pos;
            continue;
        }
        char32_t c = 0;
        const std::size_t len = sequence_length(s, pos, c);
        if (len == 0) return false;
        pos += len;
    }
    return true;
}

char32_t decode_next(std::string_view s, std::size_t& pos) {
    char32_t c = 0;
    const std::size_t len = sequence_length(s, pos, c);
    if (len == 0) {
        // One byte forward guarantees progress and lets decoding pick up again at the next good
        // byte. A text of just E2 82 gives two U+FFFD.
        ++pos;
        return 0xFFFD;
    }
    pos += len;
    return c;
}

// The value is not checked, so the caller must pass a scalar value.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // For example, U+20AC becomes E2 82 AC.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::string_view trim_white_space(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t next = begin;
        if (!is_white_space(decode_next(s, next))) break;
        begin = next;
    }
    // UTF-8 is decoded forwards, so the end is found by remembering the position behind the last
    // character that is not white space. Inner white space stays, and an all-blank text leaves
    // `end` at `begin`, which gives an empty view.
    std::size_t end = begin;
    std::size_t pos = begin;
    while (pos < s.size()) {
        const char32_t c = decode_next(s, pos);
        if (!is_white_space(c)) end = pos;
    }
    return s.substr(begin, end - begin);
}

bool is_blank(std::string_view s) { return trim_white_space(s).empty(); }

std::string cut_to_chars(std::string_view s, std::size_t max_chars) {
    std::size_t pos = 0;
    // Stops early when the text is shorter, which returns it whole; a limit of 0 gives an empty
    // string.
    for (std::size_t n = 0; n < max_chars && pos < s.size(); ++n) decode_next(s, pos);
    return std::string(s.substr(0, pos));
}

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < s.size(); ++n) decode_next(s, pos);
    return n;
}

std::string to_hex(std::string_view bytes) {
    static constexpr std::array<char, 16> digits{'0', '1', '2', '3', '4', '5', '6', '7',
                                                 '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char ch : bytes) {
        // Made unsigned first, because a negative char would index outside the table.
        const auto b = static_cast<unsigned char>(ch);
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

}  // namespace corvane::text
