#pragma once
// What a person types in the browser's address field: a web address, a host
// to which a scheme is added, or a search with one of the search engines.
#include <array>
#include <string_view>

#include "common/result.h"
#include "url/url.h"

namespace corvane::browser {

struct SearchEngine {
    std::string_view id;              // stored as `searchEngine`, sent by the controls
    std::string_view label;           // shown by the controls
    std::string_view search_address;  // https, no query or fragment
    std::string_view query_key;
};

// The engines, in the order the controls list them.
inline constexpr std::array<SearchEngine, 5> SEARCH_ENGINES{{
    {"duckduckgo", "DuckDuckGo", "https://duckduckgo.com/", "q"},
    {"google", "Google", "https://www.google.com/search", "q"},
    {"bing", "Bing", "https://www.bing.com/search", "q"},
    {"brave", "Brave Search", "https://search.brave.com/search", "q"},
    {"ecosia", "Ecosia", "https://www.ecosia.org/search", "q"},
}};

inline constexpr std::string_view kDefaultSearchEngine = "duckduckgo";

// The row whose id equals `id` byte for byte, or null.
const SearchEngine* search_engine_by_id(std::string_view id);

inline bool is_known_search_engine(std::string_view id) {
    return search_engine_by_id(id) != nullptr;
}

// Whether a host candidate looks like a public host name or a dotted IPv4
// address in strict form.
bool looks_like_host(std::string_view candidate);

// The address to load for the typed text, or the sentence to show instead.
// `engine_id` names the engine a search goes to (DuckDuckGo when unknown).
Result<url::Url> resolve_address_input(std::string_view input, std::string_view engine_id);

}  // namespace corvane::browser
