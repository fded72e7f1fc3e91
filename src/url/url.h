#pragma once
// URLs as the WHATWG URL Standard defines them: the basic URL parser, the
// serialiser, and the component getters of the URL API.
//
// Parsing never throws and never reads outside its input. A URL that fails
// to parse gives std::nullopt.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::url {

// The path of a URL whose scheme is not followed by "/" (such as "mailto:x"
// or "data:,abc"): one text, kept as written apart from percent-encoding.
struct OpaquePath {
    std::string text;
    bool operator==(const OpaquePath&) const = default;
};

// A list of segments ("/a/b/" is {"a", "b", ""}) or an opaque path.
using Path = std::variant<std::vector<std::string>, OpaquePath>;

struct Url {
    std::string scheme;                 // lower case, without ":"
    std::string username;               // percent-encoded
    std::string password;               // percent-encoded
    std::optional<std::string> host;    // serialised host: "example.com", "127.0.0.1",
                                        // "[::1]", an opaque host, or "" (empty host)
    std::optional<std::uint16_t> port;  // absent when none is written or it is the default
    Path path;
    std::optional<std::string> query;     // percent-encoded, without "?"
    std::optional<std::string> fragment;  // percent-encoded, without "#"

    bool operator==(const Url&) const = default;
};

// The basic URL parser with no URL and no state override. With a base, the
// input may be a relative reference resolved against it.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// Parses `input` against a base given as text; nullopt when either fails.
std::optional<Url> parse(std::string_view input, std::string_view base);

// The URL serialiser (with the fragment unless `exclude_fragment`).
std::string href(const Url& u, bool exclude_fragment = false);

// The URL API getters.
std::string protocol(const Url& u);  // "https:"
std::string host(const Url& u);      // "example.com:8080", "" when there is no host
std::string hostname(const Url& u);  // "example.com"
std::string port(const Url& u);      // "8080", "" when absent
std::string pathname(const Url& u);  // "/a/b" or the opaque path
std::string search(const Url& u);    // "?q=1", "" when the query is absent or empty
std::string hash(const Url& u);      // "#top", "" when the fragment is absent or empty

// Special schemes: ftp, file, http, https, ws, wss.
bool is_special_scheme(std::string_view scheme);
bool is_special(const Url& u);

// The default port of a special scheme (ftp 21, http 80, https 443, ws 80,
// wss 443); nullopt for file and every other scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme);

bool has_opaque_path(const Url& u);

// Replaces the query with text that is already percent-encoded (no "?"), or
// removes it. Removing the query of a URL with an opaque path also strips the
// path's trailing spaces when there is no fragment, as the URL API does, so
// that the URL still serialises and parses back to itself.
void set_query(Url& u, std::optional<std::string> already_encoded);

// Replaces the fragment with already percent-encoded text (no "#"), or removes
// it; removing it strips an opaque path's trailing spaces when there is no query.
void set_fragment(Url& u, std::optional<std::string> already_encoded);

// Percent-decodes bytes: "%" and two hexadecimal digits become that byte;
// any other "%" stays as it is.
std::string percent_decode(std::string_view input);

}  // namespace corvane::url
