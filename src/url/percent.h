#pragma once
// Percent-encode sets of the URL Standard and the helpers that apply them
// byte by byte to UTF-8 text. Every byte of a multi-byte character is above
// 0x7E and so is in every set, which makes byte-wise encoding the same as
// encoding each code point's UTF-8 bytes.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::url::percent {

enum class Set : std::uint8_t {
    c0_control,
    fragment,
    query,
    special_query,
    path,
    userinfo,
    component,
};

namespace detail {

using Table = std::array<std::array<bool, 256>, 7>;

constexpr Table make_tables() {
    Table t{};
    for (int c = 0; c < 256; ++c) {
        bool c0 = c < 0x20 || c > 0x7E;
        bool fragment = c0 || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        bool query = c0 || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        bool special_query = query || c == '\'';
        bool path = query || c == '?' || c == '`' || c == '{' || c == '}';
        bool userinfo = path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                        (c >= '[' && c <= '^') || c == '|';
        bool component = userinfo || (c >= '$' && c <= '&') || c == '+' || c == ',';
        t[0][c] = c0;
        t[1][c] = fragment;
        t[2][c] = query;
        t[3][c] = special_query;
        t[4][c] = path;
        t[5][c] = userinfo;
        t[6][c] = component;
    }
    return t;
}

inline constexpr Table tables = make_tables();
inline constexpr char hex_upper[] = "0123456789ABCDEF";

}  // namespace detail

inline bool in_set(Set set, unsigned char c) {
    return detail::tables[static_cast<std::size_t>(set)][c];
}

inline void append_byte(std::string& out, unsigned char c, Set set) {
    if (in_set(set, c)) {
        const char escaped[3] = {'%', detail::hex_upper[c >> 4], detail::hex_upper[c & 0xF]};
        out.append(escaped, 3);
    } else {
        out.push_back(static_cast<char>(c));
    }
}

// Appends `bytes` to `out`, percent-encoding the bytes that are in `set`.
void append_encoded(std::string& out, std::string_view bytes, Set set);

// The value of an ASCII hexadecimal digit, or -1.
inline int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace corvane::url::percent
