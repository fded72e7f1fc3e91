#pragma once
// The host parser of the URL Standard: domains (through IDNA), IPv4 and IPv6
// addresses and opaque hosts. Results are serialised hosts.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::url {

// Parses a host from the authority of a URL (with "[...]" around IPv6).
// `is_opaque` is true for URLs of non-special schemes. Returns the serialised
// host, or nullopt on failure.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

// Domain to ASCII (UTS #46 processing, not strict) followed by the forbidden
// domain code point check. `domain` is UTF-8.
std::optional<std::string> domain_to_ascii(std::string_view domain);

// True when the last label (ignoring one trailing empty label) is all digits
// or parses as an IPv4 number ("0x..." included).
bool ends_in_a_number(std::string_view domain);

using Ipv6Address = std::array<std::uint16_t, 8>;

std::optional<std::uint32_t> parse_ipv4(std::string_view input);
std::optional<Ipv6Address> parse_ipv6(std::string_view input);

std::string serialize_ipv4(std::uint32_t address);
// Without brackets.
std::string serialize_ipv6(const Ipv6Address& address);

bool is_forbidden_host_code_point(unsigned char c);
bool is_forbidden_domain_code_point(unsigned char c);

}  // namespace corvane::url
