#pragma once
// Where the built-in browser may go: addresses it never opens, ordinary web
// addresses, and addresses on this computer or the local network that wait
// for the person's approval of their origin.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "browser/broker/broker.h"
#include "browser/url_refusal.h"
#include "url/url.h"

namespace corvane::browser {

struct TargetVerdict {
    enum class Kind : std::uint8_t { allowed, refused, needs_approval };
    Kind kind = Kind::allowed;
    UrlRefusal refusal;  // refused
    std::string origin;  // needs_approval

    bool operator==(const TargetVerdict&) const = default;
};

enum class HostKind : std::uint8_t { this_computer, local_network, elsewhere };

// The kind of a serialised URL host (as url::Url::host holds it).
HostKind host_kind(std::string_view serialized_host);

// The verdict for an http or https address.
TargetVerdict classify_navigation_target(const std::set<std::uint16_t>& viewer_ports,
                                         const TextSet& approved_origins,
                                         const url::Url& address);

// The verdict for a tab's navigation to any address; records on the tab, when
// it is open, why the navigation was held back (or that it was not).
TargetVerdict check_navigation_target(Broker& broker, std::string_view tab_id,
                                      const url::Url& address);

// Approves the origin of a site on this computer or the local network and
// returns its text; clears the tabs held back for that origin.
BrokerResult<std::string> approve_origin(Broker& broker, std::string_view site);

}  // namespace corvane::browser
