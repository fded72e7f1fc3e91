/*
 * Decides whether a navigation may go ahead by sorting the host of its address into this computer,
 * the local network or elsewhere. Web addresses elsewhere pass, while the other two kinds wait
 * until their origin is approved. check_navigation_target adds the rules for other schemes and
 * notes the outcome on the tab; approve_origin runs the same classification to obtain the origin
 * text it stores. Names are sorted by their spelling, without any lookup.
 */
#include "browser/broker/targets.h"

#include <arpa/inet.h>

#include <array>
#include <optional>

#include "url/host.h"
#include "url/origin.h"

namespace corvane::browser {

namespace {

TargetVerdict allowed() { return {}; }

TargetVerdict refused(UrlRefusal::Kind kind, std::string scheme = {}) {
    return {TargetVerdict::Kind::refused, UrlRefusal{kind, std::move(scheme)}, {}};
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::optional<std::uint32_t> dotted_quad(std::string_view text) {
    const std::string copy(text);
    in_addr address{};
    if (inet_pton(AF_INET, copy.c_str(), &address) != 1) return std::nullopt;
    return ntohl(address.s_addr);
}

bool in_block(std::uint32_t address, std::uint32_t block, int prefix) {
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    return (address & mask) == block;
}

HostKind ipv4_kind(std::uint32_t a) {
    if (a == 0 || in_block(a, 0x7F000000, 8)) return HostKind::this_computer;
    const std::pair<std::uint32_t, int> local[] = {
        {0x00000000, 8},  {0x0A000000, 8},  {0x64400000, 10}, {0xA9FE0000, 16},
        {0xAC100000, 12}, {0xC0A80000, 16}, {0xE0000000, 4},  {0xFFFFFFFF, 32},
    };
    for (const auto& [block, prefix] : local) {
        if (in_block(a, block, prefix)) return HostKind::local_network;
    }
    return HostKind::elsewhere;
}

HostKind ipv6_kind(const url::Ipv6Address& w) {
    const auto zero_until = [&](std::size_t end) {
        for (std::size_t i = 0; i < end; ++i) {
            if (w[i] != 0) return false;
        }
        return true;
    };
    const std::uint32_t tail = (std::uint32_t{w[6]} << 16) | w[7];
    if (zero_until(7) && (w[7] == 0 || w[7] == 1)) return HostKind::this_computer;
    if (zero_until(5) && w[5] == 0xFFFF) return ipv4_kind(tail);
    if (zero_until(6)) return ipv4_kind(tail);
    if (w[0] == 0x0064 && w[1] == 0xFF9B && w[2] == 0 && w[3] == 0 && w[4] == 0 && w[5] == 0) {
        return ipv4_kind(tail);
    }
    // Multicast ff00::/8, link-local fe80::/10 and unique local fc00::/7; the last mask takes in
    // both fc and fd prefixes.
    if ((w[0] & 0xFF00) == 0xFF00 || (w[0] & 0xFFC0) == 0xFE80 || (w[0] & 0xFE00) == 0xFC00) {
        return HostKind::local_network;
    }
    return HostKind::elsewhere;
}

HostKind name_kind(std::string_view name) {
    // Tested before the check for a dot, which would put plain "localhost" in the local network.
    if (name == "localhost" || ends_with(name, ".localhost")) return HostKind::this_computer;
    if (name.find('.') == std::string_view::npos) return HostKind::local_network;
    // Each suffix starts with its dot so that whole labels match: "nas.lan" does, "shop.notlan"
    // does not.
    for (const std::string_view suffix : {".local", ".lan", ".home", ".internal", ".intranet",
                                          ".localdomain", ".home.arpa"}) {
        if (ends_with(name, suffix)) return HostKind::local_network;
    }
    return HostKind::elsewhere;
}

// The serialised host without trailing dots and in small letters; empty when
// nothing is left.
std::string host_text(std::string_view serialized_host) {
    // With its final dot left on, "localhost." would contain a dot, match no suffix and count as
    // elsewhere.
    std::string host = ascii_lower(serialized_host);
    while (!host.empty() && host.back() == '.') host.pop_back();
    return host;
}

HostKind kind_of_host_text(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        if (const auto address = url::parse_ipv6(host.substr(1, host.size() - 2))) {
            return ipv6_kind(*address);
        }
        return HostKind::elsewhere;
    }
    if (const auto address = dotted_quad(host)) return ipv4_kind(*address);
    return name_kind(host);
}

}  // namespace

HostKind host_kind(std::string_view serialized_host) {
    return kind_of_host_text(host_text(serialized_host));
}

TargetVerdict classify_navigation_target(const std::set<std::uint16_t>& viewer_ports,
                                         const TextSet& approved_origins,
                                         const url::Url& address) {
    if (!address.username.empty() || !address.password.empty()) {
        return refused(UrlRefusal::Kind::Credentials);
    }
    if (!address.host) return refused(UrlRefusal::Kind::NotWebAddress);
    const std::string host = host_text(*address.host);
    if (host.empty()) return refused(UrlRefusal::Kind::NotWebAddress);
    const HostKind kind = kind_of_host_text(host);
    if (kind == HostKind::elsewhere) return allowed();
    if (kind == HostKind::this_computer) {
        // An address without a port is tested with its scheme's default, so http on localhost
        // checks 80. The test precedes the lookup of approvals, so an approved origin does not
        // open a viewer port.
        const auto port = address.port ? address.port : url::default_port(address.scheme);
        if (port && viewer_ports.contains(*port)) return refused(UrlRefusal::Kind::OwnViewer);
    }
    const url::Origin origin = url::origin(address);
    if (origin.opaque) return refused(UrlRefusal::Kind::NotWebAddress);
    std::string origin_text = url::serialize(origin);
    if (approved_origins.contains(origin_text)) return allowed();
    return {TargetVerdict::Kind::needs_approval, {}, std::move(origin_text)};
}

TargetVerdict check_navigation_target(Broker& broker, std::string_view tab_id,
                                      const url::Url& address) {
    const auto web = [&](const url::Url& u) {
        return classify_navigation_target(broker.viewer_ports, broker.approved_origins, u);
    };
    TargetVerdict verdict;
    if (address.scheme == "http" || address.scheme == "https") {
        verdict = web(address);
    } else if (address.scheme == "about") {
        const std::string path = url::pathname(address);
        verdict = path == "blank" || path == "srcdoc" ? allowed()
                                                      : refused(UrlRefusal::Kind::Scheme, "about");
    } else if (address.scheme == "blob") {
        const auto inner = url::parse(url::pathname(address));
        if (inner && (inner->scheme == "http" || inner->scheme == "https")) {
            verdict = web(*inner);
        } else {
            verdict = refused(UrlRefusal::Kind::NotWebAddress);
        }
    } else {
        verdict = refused(UrlRefusal::Kind::Scheme, address.scheme);
    }

    const auto tab = broker.tabs.find(tab_id);
    if (tab != broker.tabs.end()) {
        switch (verdict.kind) {
            case TargetVerdict::Kind::allowed:
                tab->second.blocked.reset();
                break;
            case TargetVerdict::Kind::refused:
                // No origin is stored for a refusal, so a later approval leaves this note in
                // place.
                tab->second.blocked = BlockedNavigation{
                    url::href(address), describe_url_refusal(verdict.refusal), std::nullopt};
                break;
            case TargetVerdict::Kind::needs_approval:
                tab->second.blocked = BlockedNavigation{
                    url::href(address),
                    verdict.origin +
                        " is on this computer or your local network. Allow it in this "
                        "browser first.",
                    verdict.origin};
                break;
        }
    }
    return verdict;
}

BrokerResult<std::string> approve_origin(Broker& broker, std::string_view site) {
    const auto refuse = [](const UrlRefusal& refusal) {
        return broker_error(describe_url_refusal(refusal), "target_refused");
    };
    const auto address = url::parse(site);
    if (!address) return refuse({UrlRefusal::Kind::NotWebAddress, {}});
    if (address->scheme != "http" && address->scheme != "https") {
        return refuse({UrlRefusal::Kind::Scheme, address->scheme});
    }
    // The approved set is passed empty so that an origin approved earlier still yields
    // needs_approval and its text; approving it twice succeeds. An allowed verdict can then only
    // mean a host elsewhere, which has nothing to approve.
    const TargetVerdict verdict = classify_navigation_target(broker.viewer_ports, {}, *address);
    if (verdict.kind == TargetVerdict::Kind::allowed) {
        return refuse({UrlRefusal::Kind::NotWebAddress, {}});
    }
    if (verdict.kind == TargetVerdict::Kind::refused) return refuse(verdict.refusal);
    // The revision moves only when the set really gained an origin.
    if (broker.approved_origins.insert(verdict.origin).second) ++broker.origins_revision;
    for (auto& [id, tab] : broker.tabs) {
        if (tab.blocked && tab.blocked->origin == verdict.origin) tab.blocked.reset();
    }
    return verdict.origin;
}

}  // namespace corvane::browser
