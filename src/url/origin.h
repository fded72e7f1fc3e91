#pragma once
// Origins of URLs as the URL Standard and HTML define them.
//
// A tuple origin is a scheme, a host and a port; http, https, ws, wss and ftp
// URLs have one, and a blob: URL has the origin of the http or https URL it
// wraps. Every other URL (file:, data:, about:, non-special schemes) has an
// opaque origin.
//
// Opaque origins: each call to origin() that gives an opaque origin makes a
// new one with its own identity. Copies of that value are the same origin
// (an opaque origin equals only itself); two opaque origins from separate
// calls - even for the same URL - are never the same origin.
#include <cstdint>
#include <optional>
#include <string>

#include "url/url.h"

namespace corvane::url {

struct Origin {
    bool opaque = true;
    std::string scheme;                 // tuple origins only
    std::string host;                   // serialised host, as Url::host
    std::optional<std::uint16_t> port;  // absent when it is the scheme's default
    std::uint64_t opaque_id = 0;        // identity of an opaque origin
};

Origin origin(const Url& u);

// Same origin: two tuple origins with equal scheme, host and port, or two
// copies of one opaque origin.
bool same_origin(const Origin& a, const Origin& b);

// Whether two URLs have the same origin. URLs with opaque origins never do.
bool same_origin(const Url& a, const Url& b);

// The ASCII serialisation: "https://example.com", "http://127.0.0.1:8080",
// and "null" for an opaque origin.
std::string serialize(const Origin& o);

}  // namespace corvane::url
