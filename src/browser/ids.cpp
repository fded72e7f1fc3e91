/*
 * Checks identifiers against a fixed character set and length, and leaves the making of random
 * tokens and ids to the common token functions.
 */
#include "browser/ids.h"

#include "common/tokens.h"

namespace corvane::browser {

namespace {

constexpr std::size_t kMaxIdentifierBytes = 200;

bool is_identifier_char(char c) {
    // Bytes of multi-byte UTF-8 characters fall in none of these ranges, so accented letters are
    // refused.
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           c == '-' || c == '.' || c == ':' || c == '_';
}

}  // namespace

std::string random_hex_token(std::size_t count) { return tokens::random_hex_token(count); }

bool is_valid_identifier(std::string_view text) {
    if (text.empty() || text.size() > kMaxIdentifierBytes) return false;
    for (const char c : text) {
        if (!is_identifier_char(c)) return false;
    }
    return true;
}

std::string generate_uuid_v4() { return tokens::uuid_v4(); }

}  // namespace corvane::browser
