/*
 * Supplies the broker's groundwork: its clock, hexadecimal tokens, the profile list and download
 * lookup. Clock readings pass through broker_time_ms, so time counts up from a fixed base. Profile
 * changes check their input before touching the list and return a broker_error when they refuse
 * it.
 */
#include "browser/broker/broker.h"

#include <string.h>

#include <algorithm>

#include "common/text.h"
#include "common/tokens.h"

namespace corvane::browser {

namespace {

constexpr std::size_t kProfileLabelChars = 80;
constexpr std::size_t kUuidBytes = 36;
constexpr std::size_t kUuidHyphens[] = {8, 13, 18, 23};

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::uint64_t broker_time_ms(std::chrono::steady_clock::time_point base_time,
                             std::chrono::steady_clock::time_point now) {
    // An earlier reading would give a negative count, which the cast would turn into a huge time.
    // Later readings round down: 1.9 ms after the base is 1.
    if (now <= base_time) return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - base_time).count());
}

// This works because source_ is declared before base_time_ and so is initialized first; swapping
// the fields would call source_ before it exists.
BrokerClock::BrokerClock(Source source) : source_(std::move(source)), base_time_(source_()) {}

BrokerClock::BrokerClock(TimePoint base_time, Source source)
    : source_(std::move(source)), base_time_(base_time) {}

Broker::Broker(BrokerLimitValues limit_values, std::uint16_t viewer_port)
    : limits(limit_values), viewer_ports{viewer_port}, random_bytes(&tokens::fill_random) {}

std::string broker_hex_token(const Broker& broker, std::size_t count) {
    std::string bytes(count, '\0');
    broker.random_bytes(bytes.data(), bytes.size());
    std::string hex = text::to_hex(bytes);
    // A plain memset of a buffer about to be destroyed may be optimized away, so the raw bytes are
    // wiped this way. The hexadecimal copy is the caller's to protect.
    explicit_bzero(bytes.data(), bytes.size());
    return hex;
}

bool is_canonical_uuid(std::string_view text) {
    if (text.size() != kUuidBytes) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen_place = std::ranges::find(kUuidHyphens, i) != std::end(kUuidHyphens);
        if (hyphen_place ? text[i] != '-' : !is_hex_digit(text[i])) return false;
    }
    return true;
}

BrokerStatus add_browser_profile(Broker& broker, std::string id, std::string_view label) {
    if (!is_canonical_uuid(id)) {
        return broker_error("A browser profile needs a UUID.", "invalid_request");
    }
    const bool known = std::ranges::any_of(
        broker.profiles, [&](const BrowserProfile& p) { return p.id == id; });
    // Tested before the limit, so adding a known id succeeds even when the list is full, and its
    // label stays as it was.
    if (known) return {};
    if (broker.profiles.size() >= broker.limits.profiles) {
        return broker_error("The browser profile limit has been reached.", "invalid_request");
    }
    broker.profiles.push_back({std::move(id), text::cut_to_chars(label, kProfileLabelChars)});
    return {};
}

BrokerStatus rename_browser_profile(std::vector<BrowserProfile>& profiles, std::string_view id,
                                    std::string_view label) {
    // Trimming first keeps leading white space from using up the 80 characters and makes a label
    // of nothing but white space empty, which is refused.
    std::string cut = text::cut_to_chars(text::trim_white_space(label), kProfileLabelChars);
    if (cut.empty()) return broker_error("Name the browser profile.", "invalid_request");
    const auto it = std::ranges::find(profiles, id, &BrowserProfile::id);
    if (it == profiles.end()) {
        return broker_error("The browser profile does not exist.", "invalid_request");
    }
    it->label = std::move(cut);
    return {};
}

const DownloadRecord* find_download(const std::deque<DownloadRecord>& downloads,
                                    std::string_view id) {
    const auto it = std::ranges::find(downloads, id, &DownloadRecord::id);
    return it == downloads.end() ? nullptr : &*it;
}

DownloadRecord* find_download(std::deque<DownloadRecord>& downloads, std::string_view id) {
    const auto it = std::ranges::find(downloads, id, &DownloadRecord::id);
    return it == downloads.end() ? nullptr : &*it;
}

}  // namespace corvane::browser
