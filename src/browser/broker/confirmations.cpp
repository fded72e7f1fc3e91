/*
 * Checks host names and keeps a list of site confirmations that expire. Recording validates the
 * whole choice before it draws an id or touches the list, then clears out old entries and appends
 * the new one, so a profile has at most one entry afterwards.
 */
#include "browser/broker/confirmations.h"

#include <arpa/inet.h>

#include <algorithm>

#include "common/text.h"

namespace corvane::browser {

namespace {

constexpr std::size_t kMaxHostBytes = 253;
constexpr std::size_t kMaxLabelBytes = 63;
constexpr std::size_t kIdBytes = 16;

bool is_ip_address(const std::string& text) {
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, text.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

bool is_valid_label(std::string_view label) {
    if (label.empty() || label.size() > kMaxLabelBytes) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    return std::ranges::all_of(label, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

}  // namespace

bool is_valid_site_host(std::string_view host) {
    if (host.size() > kMaxHostBytes) return false;
    if (is_ip_address(std::string(host))) return false;
    std::size_t labels = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = host.find('.', start);
        // Without a further dot, the huge length makes substr take the rest. For "a.b" the labels
        // are "a" and "b", giving 2; a trailing dot leaves an empty last label, which is refused.
        const std::string_view label = host.substr(start, dot - start);
        ++labels;
        if (!is_valid_label(label)) return false;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return labels >= 2;
}

Result<std::string> record_site_confirmation(std::vector<PendingConfirmation>& pending,
                                             std::string_view profile, std::uint64_t revision,
                                             TextSet sites, std::uint64_t now,
                                             const RandomSource& random) {
    if (sites.empty() || !std::ranges::all_of(sites, [](const std::string& host) {
            return is_valid_site_host(host);
        })) {
        return fail("Choose at least one site.");
    }
    std::string bytes(kIdBytes, '\0');
    random(bytes.data(), bytes.size());
    std::string id = text::to_hex(bytes);

    std::erase_if(pending, [&](const PendingConfirmation& entry) {
        return entry.expires_at <= now || entry.profile == profile;
    });
    // The expiry is capped at the maximum, since a wrapped sum would be a small time already past.
    // A confirmation made at 1000 expires at 121000.
    const std::uint64_t expires_at =
        now > UINT64_MAX - kConfirmationMs ? UINT64_MAX : now + kConfirmationMs;
    pending.push_back({id, std::string(profile), revision, std::move(sites), expires_at});
    return id;
}

}  // namespace corvane::browser
