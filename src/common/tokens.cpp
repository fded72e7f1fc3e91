/*
 * Draws bytes from the kernel's generator and writes them as hexadecimal text. Tokens and UUIDs
 * both go through fill_random, which returns with a full buffer or ends the process, so their
 * makers have no failure to report.
 */
#include "common/tokens.h"

#include <string.h>
#include <sys/random.h>

#include <array>
#include <string>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/text.h"

namespace corvane::tokens {

void fill_random(void* buffer, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t filled = 0;
    while (filled < size) {
        // The call may deliver fewer bytes than asked or be interrupted by a signal; the loop then
        // asks for the rest.
        const ssize_t got = getrandom(bytes + filled, size - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // Without randomness no token can be made safely.
            std::fputs("[corvane-desktop] the system's random generator failed\n", stderr);
            std::abort();
        }
        filled += static_cast<std::size_t>(got);
    }
}

std::string random_hex_token() { return random_hex_token(32); }

std::string random_hex_token(std::size_t count) {
    std::string bytes(count, '\0');
    fill_random(bytes.data(), bytes.size());
    std::string hex = text::to_hex(bytes);
    // The raw bytes are the token in another form. A plain memset here could be optimised away.
    explicit_bzero(bytes.data(), bytes.size());
    return hex;
}

std::string uuid_v4() {
    std::array<unsigned char, 16> b{};
    fill_random(b.data(), b.size());
    // The high half becomes the version: 0xAB turns into 0x4B.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    // The top two bits become 10, the standard variant: 0xFF turns into 0xBF.
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    const std::string hex =
        text::to_hex(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' +
           hex.substr(16, 4) + '-' + hex.substr(20, 12);
}

}  // namespace corvane::tokens
