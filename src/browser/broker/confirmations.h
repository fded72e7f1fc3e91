#pragma once
// Confirmations of sensitive sites before their sign-ins are imported.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "browser/broker/broker.h"
#include "common/result.h"
#include "common/tokens.h"

namespace corvane::browser {

inline constexpr std::uint64_t kConfirmationMs = 120000;

struct PendingConfirmation {
    std::string id;  // 32 hexadecimal digits
    std::string profile;
    std::uint64_t revision = 0;
    TextSet sites;
    std::uint64_t expires_at = 0;
};

// At most 253 bytes, no IPv4 or IPv6 address, two or more labels of 1 to 63
// bytes of a-z, 0-9 and "-", none beginning or ending with "-".
bool is_valid_site_host(std::string_view host);

// Records a confirmation of `sites` for `profile`, replacing the profile's
// earlier one and dropping expired ones, and returns its id. An empty choice
// or an invalid host fails with "Choose at least one site." and changes
// nothing.
Result<std::string> record_site_confirmation(std::vector<PendingConfirmation>& pending,
                                             std::string_view profile, std::uint64_t revision,
                                             TextSet sites, std::uint64_t now,
                                             const RandomSource& random = &tokens::fill_random);

}  // namespace corvane::browser
