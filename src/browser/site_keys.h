#pragma once
// Site keys for the per-site ad setting, and the filter that keeps only the
// imported cookies of the sites a person chose.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/secret_bytes.h"

namespace corvane::browser {

// The site key of a host: its last two labels (three below a short list of
// second levels under a two-letter top label), in lower case; none when the
// text is no usable host name.
std::optional<std::string> normalize_site_host(std::string_view host);

// One cookie read from another browser. Its value is a secret: wiped before
// its storage is released.
struct ImportedCookie {
    std::string domain;
    std::string name;
    std::string path;
    SecretBytes value;
    std::int64_t expires = 0;  // seconds since the Unix epoch; 0 for a session cookie
    bool secure = false;
    bool http_only = false;
};

struct KeptCookies {
    std::vector<ImportedCookie> kept;  // in the order given
    std::size_t dropped = 0;
};

// Keeps the cookies whose domain, without one leading ".", is in `sites`
// byte for byte; every other record is disposed of, its value wiped.
KeptCookies keep_cookies_for_sites(std::vector<ImportedCookie> cookies,
                                   const std::set<std::string>& sites);

}  // namespace corvane::browser
