#pragma once
// Why the built-in browser refuses an address, as the sentence the person
// reads, and the test of the separate browser window's own pages.
#include <cstdint>
#include <string>

#include "url/url.h"

namespace corvane::browser {

struct UrlRefusal {
    enum class Kind : std::uint8_t { OwnViewer, Scheme, Credentials, NotWebAddress };
    Kind kind = Kind::NotWebAddress;
    std::string scheme;  // Scheme only: as parsed, lower case, without ":"

    bool operator==(const UrlRefusal&) const = default;
};

std::string describe_url_refusal(const UrlRefusal& refusal);

// True when `target` has the viewer's origin (neither opaque) and its path is
// exactly "/" or "/browser"; the query and fragment do not matter.
bool is_browser_page_address(const url::Url& viewer, const url::Url& target);

}  // namespace corvane::browser
