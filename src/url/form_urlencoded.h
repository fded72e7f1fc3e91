#pragma once
// application/x-www-form-urlencoded parsing and serialising, and an ordered
// list of name/value pairs with the semantics of the URL API's URLSearchParams.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "url/url.h"

namespace corvane::url {

using QueryPair = std::pair<std::string, std::string>;

// The byte serialiser: ASCII alphanumerics and "*-._" stay, a space becomes
// "+", every other byte becomes "%XX" (upper-case hex).
std::string form_urlencode(std::string_view bytes);

// "name=value" pairs joined with "&", each side byte-serialised.
std::string serialize_form_urlencoded(const std::vector<QueryPair>& pairs);

// Splits on "&", skips empty pieces, splits each at its first "=", turns "+"
// into a space and percent-decodes. A leading "?" is NOT stripped.
std::vector<QueryPair> parse_form_urlencoded(std::string_view input);

// An ordered list of query pairs, compared byte for byte by name.
class QueryPairs {
public:
    QueryPairs() = default;
    explicit QueryPairs(std::vector<QueryPair> pairs) : pairs_(std::move(pairs)) {}

    // Pairs of a query text; one leading "?" is skipped, as URLSearchParams does.
    static QueryPairs parse(std::string_view query);
    // Pairs of a URL's query (none when it has no query).
    static QueryPairs from_url(const Url& u);

    // The value of the first pair with that name.
    std::optional<std::string> get(std::string_view name) const;
    std::vector<std::string> get_all(std::string_view name) const;
    bool has(std::string_view name) const;

    // Gives the first pair with that name the value and removes the other
    // pairs with that name; appends the pair when there is none.
    void set(std::string_view name, std::string_view value);
    // Removes every pair with that name.
    void remove(std::string_view name);
    void append(std::string_view name, std::string_view value);

    std::string serialize() const;
    // Writes the pairs into the URL's query; no pairs leave it without a query.
    void apply_to(Url& u) const;

    const std::vector<QueryPair>& pairs() const { return pairs_; }
    bool empty() const { return pairs_.empty(); }
    std::size_t size() const { return pairs_.size(); }

private:
    std::vector<QueryPair> pairs_;
};

}  // namespace corvane::url
