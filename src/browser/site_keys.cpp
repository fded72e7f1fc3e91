#include "browser/site_keys.h"

#include <algorithm>
#include <array>

namespace corvane::browser {

namespace {

constexpr std::size_t kMaxHostBytes = 253;
constexpr std::size_t kMaxLabelBytes = 63;

// Second-level labels under which a two-letter top label keeps three labels.
constexpr std::array<std::string_view, 10> kShortSecondLevels{
    "com", "edu", "gov", "net", "org", "ac", "co", "go", "ne", "or"};

bool is_label_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

bool is_valid_label(std::string_view label) {
    if (label.empty() || label.size() > kMaxLabelBytes) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    return std::all_of(label.begin(), label.end(), is_label_byte);
}

bool all_digits(std::string_view label) {
    return std::all_of(label.begin(), label.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<std::string> normalize_site_host(std::string_view host) {
    while (host.ends_with('.')) host.remove_suffix(1);
    if (host.size() > kMaxHostBytes) return std::nullopt;

    std::string lower(host);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }

    std::vector<std::string_view> labels;
    const std::string_view whole = lower;
    for (std::size_t start = 0;;) {
        const std::size_t dot = whole.find('.', start);
        labels.push_back(whole.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (labels.size() < 2) return std::nullopt;
    if (!std::all_of(labels.begin(), labels.end(), is_valid_label)) return std::nullopt;

    const std::size_t n = labels.size();
    std::size_t keep = 2;
    if (n >= 3 && labels[n - 1].size() == 2 &&
        std::find(kShortSecondLevels.begin(), kShortSecondLevels.end(), labels[n - 2]) !=
            kShortSecondLevels.end()) {
        keep = 3;
    }
    // A key of digits alone would be refused when read back ("b.0.1" would
    // give "0.1"): the host gives none, so every key made is one that
    // normalises to itself.
    if (std::all_of(labels.end() - static_cast<std::ptrdiff_t>(keep), labels.end(), all_digits)) {
        return std::nullopt;
    }
    std::string key;
    for (std::size_t i = n - keep; i < n; ++i) {
        if (!key.empty()) key += '.';
        key += labels[i];
    }
    return key;
}

KeptCookies keep_cookies_for_sites(std::vector<ImportedCookie> cookies,
                                   const std::set<std::string>& sites) {
    // Kept records move forward in the same storage; the rest are released
    // by erase, each value wiped by its own destructor.
    std::size_t next = 0;
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        std::string_view domain = cookies[i].domain;
        if (domain.starts_with('.')) domain.remove_prefix(1);
        if (!sites.contains(std::string(domain))) continue;
        if (next != i) cookies[next] = std::move(cookies[i]);
        ++next;
    }
    KeptCookies result;
    result.dropped = cookies.size() - next;
    cookies.erase(cookies.begin() + static_cast<std::ptrdiff_t>(next), cookies.end());
    result.kept = std::move(cookies);
    return result;
}

}  // namespace corvane::browser
