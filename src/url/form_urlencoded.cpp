/*
 * Converts between form-encoded text and ordered name/value pairs. Parsing cuts the raw text into
 * pieces first and decodes each side afterwards, while serialising encodes each side before adding
 * the separators, so separators inside the data survive a round trip. QueryPairs keeps its pairs
 * decoded in one vector; its edits work on that vector, and a Url changes only when apply_to
 * writes the serialised list back.
 */
#include "url/form_urlencoded.h"

#include <algorithm>

namespace corvane::url {

namespace {

bool stays_as_is(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           c == '*' || c == '-' || c == '.' || c == '_';
}

void append_encoded(std::string& out, std::string_view bytes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (char ch : bytes) {
        // Plain char may be signed, and a negative value would index outside the hex table. Byte
        // 0xE9 gives hex[14] and hex[9], so "%E9".
        const auto c = static_cast<unsigned char>(ch);
        if (stays_as_is(c)) {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
}

std::string decode_part(std::string_view part) {
    if (part.find('+') == std::string_view::npos) return percent_decode(part);
    std::string spaced(part);
    // Has to come before percent-decoding, or a "+" decoded from "%2B" would turn into a space:
    // "a+b%2Bc" becomes "a b+c".
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    return percent_decode(spaced);
}

}  // namespace

std::string form_urlencode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    append_encoded(out, bytes);
    return out;
}

std::string serialize_form_urlencoded(const std::vector<QueryPair>& pairs) {
    std::string out;
    bool first = true;
    for (const auto& [name, value] : pairs) {
        if (!first) out.push_back('&');
        first = false;
        append_encoded(out, name);
        // Written even for an empty value, so a pair read from "a" comes back out as "a=".
        out.push_back('=');
        append_encoded(out, value);
    }
    return out;
}

std::vector<QueryPair> parse_form_urlencoded(std::string_view input) {
    std::vector<QueryPair> pairs;
    std::size_t start = 0;
    // The last piece sets start to size + 1, which ends the loop. For "a=1&&b" the pieces are
    // "a=1", an empty one that is skipped, and "b", paired with an empty value.
    while (start <= input.size()) {
        std::size_t end = input.find('&', start);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view piece = input.substr(start, end - start);
        if (!piece.empty()) {
            const std::size_t eq = piece.find('=');
            if (eq == std::string_view::npos) {
                pairs.emplace_back(decode_part(piece), std::string());
            } else {
                pairs.emplace_back(decode_part(piece.substr(0, eq)),
                                   decode_part(piece.substr(eq + 1)));
            }
        }
        start = end + 1;
    }
    return pairs;
}

QueryPairs QueryPairs::parse(std::string_view query) {
    if (!query.empty() && query.front() == '?') query.remove_prefix(1);
    return QueryPairs(parse_form_urlencoded(query));
}

QueryPairs QueryPairs::from_url(const Url& u) {
    if (!u.query) return QueryPairs();
    // No "?" is skipped here: one at the start of the stored query belongs to the first name.
    return QueryPairs(parse_form_urlencoded(*u.query));
}

std::optional<std::string> QueryPairs::get(std::string_view name) const {
    for (const auto& [n, v] : pairs_) {
        if (n == name) return v;
    }
    return std::nullopt;
}

std::vector<std::string> QueryPairs::get_all(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [n, v] : pairs_) {
        if (n == name) values.push_back(v);
    }
    return values;
}

bool QueryPairs::has(std::string_view name) const {
    return std::any_of(pairs_.begin(), pairs_.end(),
                       [&](const QueryPair& p) { return p.first == name; });
}

void QueryPairs::set(std::string_view name, std::string_view value) {
    auto first = std::find_if(pairs_.begin(), pairs_.end(),
                              [&](const QueryPair& p) { return p.first == name; });
    if (first == pairs_.end()) {
        append(name, value);
        return;
    }
    first->second = std::string(value);
    // Starts after the kept pair, so its position holds: setting a to 9 in a=1, b=2, a=3 leaves
    // a=9, b=2.
    auto rest_end = std::remove_if(std::next(first), pairs_.end(),
                                   [&](const QueryPair& p) { return p.first == name; });
    pairs_.erase(rest_end, pairs_.end());
}

void QueryPairs::remove(std::string_view name) {
    std::erase_if(pairs_, [&](const QueryPair& p) { return p.first == name; });
}

void QueryPairs::append(std::string_view name, std::string_view value) {
    pairs_.emplace_back(std::string(name), std::string(value));
}

std::string QueryPairs::serialize() const {
    return serialize_form_urlencoded(pairs_);
}

void QueryPairs::apply_to(Url& u) const {
    std::string query = serialize();
    // Only an empty list gives empty text, because each pair writes at least "=".
    if (query.empty()) {
        set_query(u, std::nullopt);
    } else {
        set_query(u, std::move(query));
    }
}

}  // namespace corvane::url
