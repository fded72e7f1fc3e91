/*
 * Decides what typed text means: an address to parse as it stands, a host that gets http or https
 * put in front, or a search. resolve_address_input runs its tests in a fixed order and the first
 * match settles the case, so reordering them changes results. Text that does not work out as a
 * host becomes a search, not an error. Failure sentences are left for blank input, an unparsable
 * address typed with its scheme, and a search that cannot be built.
 */
#include "browser/address_input.h"

#include <string>

#include "common/text.h"
#include "url/form_urlencoded.h"

namespace corvane::browser {

namespace {

constexpr std::size_t kMaxSearchChars = 2048;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool has_white_space(std::string_view s) {
    for (std::size_t pos = 0; pos < s.size();) {
        if (text::is_white_space(text::decode_next(s, pos))) return true;
    }
    return false;
}

// "://" not at the start, after only scheme characters.
bool has_typed_scheme(std::string_view s) {
    const std::size_t at = s.find("://");
    if (at == std::string_view::npos || at == 0) return false;
    for (const char c : s.substr(0, at)) {
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

bool is_strict_ipv4(std::string_view s) {
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = s.find('.', start);
        const std::string_view part =
            s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty() || part.size() > 3) return false;
        if (part.size() > 1 && part[0] == '0') return false;
        int value = 0;
        for (const char c : part) {
            if (!is_ascii_digit(c)) return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts == 4;
}

// Gives the host without its port, in lower case: "Example.COM:8080" becomes "example.com". A
// bracketed address is kept up to its bracket, since its colons do not start a port. The result
// only picks the scheme; the typed text itself is what gets parsed.
std::string host_candidate(std::string_view authority) {
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        return std::string(authority.substr(0, close)) + "]";
    }
    std::string candidate(authority.substr(0, authority.find(':')));
    for (char& c : candidate) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return candidate;
}

Result<url::Url> search(std::string_view text, std::string_view engine_id) {
    if (text::char_count(text) > kMaxSearchChars) {
        return fail("A search holds at most " + std::to_string(kMaxSearchChars) +
                    " characters.");
    }
    const SearchEngine* engine = search_engine_by_id(engine_id);
    // The default id has a row in SEARCH_ENGINES, so engine is not null after this.
    if (engine == nullptr) engine = search_engine_by_id(kDefaultSearchEngine);
    auto address = url::parse(engine->search_address);
    if (!address) return fail("The search engine's address is invalid.");
    url::set_query(*address, url::form_urlencode(engine->query_key) + "=" + url::form_urlencode(text));
    return std::move(*address);
}

}  // namespace

const SearchEngine* search_engine_by_id(std::string_view id) {
    for (const SearchEngine& engine : SEARCH_ENGINES) {
        if (engine.id == id) return &engine;
    }
    return nullptr;
}

bool looks_like_host(std::string_view candidate) {
    while (candidate.ends_with('.')) candidate.remove_suffix(1);
    if (candidate.empty() || candidate.starts_with('.')) return false;
    if (candidate.find('.') == std::string_view::npos) return false;
    if (candidate.find("..") != std::string_view::npos) return false;

    bool digits_and_dots = true;
    for (const char c : candidate) {
        if (!is_ascii_digit(c) && c != '.') digits_and_dots = false;
    }
    // Digits and dots alone must be a full IPv4 address, so "3.14" is no host.
    if (digits_and_dots) return is_strict_ipv4(candidate);

    // A name needs an ASCII letter after its last dot: "example.com" passes, "v1.25" does not.
    const std::string_view last = candidate.substr(candidate.rfind('.') + 1);
    for (const char c : last) {
        if (is_ascii_alpha(c)) return true;
    }
    return false;
}

Result<url::Url> resolve_address_input(std::string_view input, std::string_view engine_id) {
    const std::string_view text = text::trim_white_space(input);
    if (text.empty()) return fail("Type a search or a web address.");
    if (has_white_space(text)) return search(text, engine_id);

    // "localhost:3000" has no "://" and so goes on to the host tests below, where its port is not
    // mistaken for part of a scheme.
    if (has_typed_scheme(text) || text.starts_with("about:")) {
        auto typed = url::parse(text);
        if (!typed) return fail("That is not a web address.");
        return std::move(*typed);
    }

    const std::string_view authority = text.substr(0, text.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return search(text, engine_id);
    const std::string candidate = host_candidate(authority);

    std::string_view scheme;
    // Local names and bracketed addresses get http and skip looks_like_host, which would turn down
    // "localhost" for having no dot.
    if (candidate == "localhost" || candidate.ends_with(".localhost") ||
        candidate.starts_with("127.") || candidate.starts_with('[')) {
        scheme = "http";
    } else if (looks_like_host(candidate)) {
        scheme = "https";
    } else {
        return search(text, engine_id);
    }
    auto address = url::parse(std::string(scheme) + "://" + std::string(text));
    // The tests above looked only at the host candidate, so the parser has the last word on the
    // whole text, port and path included.
    if (!address || !address->host || address->host->empty()) return search(text, engine_id);
    return std::move(*address);
}

}  // namespace corvane::browser
