#pragma once
// Random tokens and identifiers from the system's random generator.
#include <cstddef>
#include <string>

namespace corvane::tokens {

// 32 random bytes as 64 lower-case hexadecimal characters.
std::string random_hex_token();

// `count` random bytes as 2 x `count` lower-case hexadecimal characters.
std::string random_hex_token(std::size_t count);

// Fills `buffer` with random bytes; retries until it is full.
void fill_random(void* buffer, std::size_t size);

// A version 4 UUID in canonical lower-case hyphenated form.
std::string uuid_v4();

}  // namespace corvane::tokens
