#pragma once
// Names the built-in browser makes for its profiles, tabs and leases, and the
// one narrow form of identifier it accepts from its controls.
#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::browser {

// `count` random bytes as 2 x `count` lower-case hexadecimal characters
// (32 for a lease token, 6 for the tail of a lease or tab id).
std::string random_hex_token(std::size_t count);

// True for 1 to 200 bytes, each an ASCII letter or digit or one of "-", ".",
// ":" and "_".
bool is_valid_identifier(std::string_view text);

// A new profile id: a version 4 UUID in canonical lower-case form.
std::string generate_uuid_v4();

}  // namespace corvane::browser
