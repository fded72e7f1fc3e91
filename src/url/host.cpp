/*
 * Turns the host part of a URL into its normalised text, or nothing when it is not acceptable.
 * parse_host chooses the route: a bracketed host goes through parse_ipv6 and back to text, an
 * opaque one is only checked and percent-encoded, and anything else is percent-decoded, mapped to
 * an ASCII domain and then tested for being an IPv4 address. domain_to_ascii tries a cheap ASCII
 * route before asking ICU. One table of byte classes, built at compile time, serves the checks on
 * both domains and opaque hosts.
 */
#include "url/host.h"

#include <unicode/uidna.h>

#include <climits>

#include "common/text.h"
#include "url/percent.h"
#include "url/url.h"

namespace corvane::url {

namespace {

constexpr bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Numbers above this are out of range for every use in an IPv4 address; the
// parser saturates here so that long digit runs cannot overflow.
constexpr std::uint64_t kIpv4NumberCap = 1ull << 33;

// The IPv4 number parser. Empty input fails; "0x" alone is zero.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) return std::nullopt;
    unsigned radix = 10;
    // A lone "0" is too short for either prefix and stays decimal. "0x10" gives 16 and "010" gives
    // 8, while "08" fails because 8 is no octal digit.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char ch : input) {
        const auto c = static_cast<unsigned char>(ch);
        int digit = -1;
        if (radix == 16) {
            digit = percent::hex_value(c);
        } else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix) {
            digit = c - '0';
        }
        if (digit < 0) return std::nullopt;
        value = value * radix + static_cast<unsigned>(digit);
        // The cap of 2^33 times 16 plus 15 still fits in 64 bits, and it lies above the largest
        // limit in parse_ipv4, 2^32, so a capped number is still refused there.
        if (value > kIpv4NumberCap) value = kIpv4NumberCap;
    }
    return value;
}

// Opens the ICU instance on the first call and keeps it for the life of the process. A failed
// opening is kept too, as null, and is not tried again.
const UIDNA* uts46() {
    static const UIDNA* instance = [] {
        UErrorCode error = U_ZERO_ERROR;
        // Nontransitional processing keeps characters such as "ß" instead of mapping them to "ss".
        // The STD3 rules are not asked for, so ASCII symbols get through and domain_to_ascii has
        // to check for forbidden ones itself.
        const uint32_t options = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                 UIDNA_NONTRANSITIONAL_TO_ASCII |
                                 UIDNA_NONTRANSITIONAL_TO_UNICODE;
        UIDNA* idna = uidna_openUTS46(options, &error);
        return U_FAILURE(error) ? nullptr : idna;
    }();
    return instance;
}

// Errors that UTS #46 only reports with CheckHyphens or VerifyDnsLength set,
// both of which the URL parser leaves off.
constexpr uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

bool starts_with_ace_prefix(std::string_view label) {
    return label.size() >= 4 && (label[0] == 'x' || label[0] == 'X') &&
           (label[1] == 'n' || label[1] == 'N') && label[2] == '-' && label[3] == '-';
}

enum CodePointClass : std::uint8_t { kForbiddenHost = 1, kForbiddenDomain = 2 };

constexpr std::array<std::uint8_t, 256> make_classes() {
    std::array<std::uint8_t, 256> t{};
    // The length is given because the literal begins with a NUL byte, at which a plain C string
    // would end.
    for (unsigned char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17)) {
        t[c] = kForbiddenHost | kForbiddenDomain;
    }
    for (int c = 0; c < 0x20; ++c) t[c] |= kForbiddenDomain;
    t['%'] |= kForbiddenDomain;
    t[0x7F] |= kForbiddenDomain;
    return t;
}

constexpr std::array<std::uint8_t, 256> kClasses = make_classes();

// UTS #46 maps an ASCII domain without any "xn--" label to its lower-case
// form. Returns that form, or nullopt when the domain needs full processing.
// The forbidden domain code point check is left to the caller.
std::optional<std::string> ascii_fast_path(std::string_view domain) {
    std::string out(domain.size(), '\0');
    std::size_t label_start = 0;
    for (std::size_t i = 0; i < domain.size(); ++i) {
        const auto c = static_cast<unsigned char>(domain[i]);
        if (c >= 0x80) return std::nullopt;
        out[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        if (c == '.') {
            if (starts_with_ace_prefix(domain.substr(label_start, i - label_start))) {
                return std::nullopt;
            }
            label_start = i + 1;
        }
    }
    // The last label has no dot after it, so the loop has not looked at it.
    if (starts_with_ace_prefix(domain.substr(label_start))) return std::nullopt;
    return out;
}

std::optional<std::string> uts46_to_ascii(std::string_view domain) {
    const UIDNA* idna = uts46();
    if (idna == nullptr || domain.size() > INT32_MAX / 4) return std::nullopt;
    std::string out(domain.size() + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Reset for each attempt, since ICU functions do nothing when handed an error code that
        // already shows failure.
        UErrorCode error = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length = uidna_nameToASCII_UTF8(
            idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
            static_cast<int32_t>(out.size()), &info, &error);
        if (error == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            // On overflow ICU reports the full length it needs, so the second attempt has room; a
            // second overflow counts as a failure below.
            out.assign(static_cast<std::size_t>(length) + 1, '\0');
            continue;
        }
        if (U_FAILURE(error) || (info.errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return std::nullopt;
}

std::optional<std::string> parse_opaque_host(std::string_view input) {
    for (char ch : input) {
        if (kClasses[static_cast<unsigned char>(ch)] & kForbiddenHost) return std::nullopt;
    }
    std::string out;
    out.reserve(input.size());
    percent::append_encoded(out, input, percent::Set::c0_control);
    return out;
}

}  // namespace

bool is_forbidden_host_code_point(unsigned char c) { return kClasses[c] & kForbiddenHost; }

bool is_forbidden_domain_code_point(unsigned char c) { return kClasses[c] & kForbiddenDomain; }

// A nullopt from the fast path means only that ICU must decide. The forbidden check runs on the
// mapped text because mapping can produce such characters: a full-width "/" becomes a plain one.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
    auto result = ascii_fast_path(domain);
    if (!result) result = uts46_to_ascii(domain);
    if (!result || result->empty()) return std::nullopt;
    for (char ch : *result) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(ch))) return std::nullopt;
    }
    return result;
}

bool ends_in_a_number(std::string_view domain) {
    if (domain.empty()) return false;
    if (domain.back() == '.') {
        domain.remove_suffix(1);
        if (domain.empty()) return false;
    }
    const std::size_t dot = domain.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
    if (last.empty()) return false;
    bool all_digits = true;
    for (char ch : last) {
        if (!is_ascii_digit(static_cast<unsigned char>(ch))) {
            all_digits = false;
            break;
        }
    }
    // Both tests are needed: "09" is all digits but no valid octal number, and "0x4" is a number
    // but not all digits. "09" therefore counts as numeric, and parse_ipv4 then refuses the host.
    return all_digits || parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
    if (!input.empty() && input.back() == '.' && input.size() > 1) input.remove_suffix(1);
    std::uint64_t numbers[4] = {};
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t end = input.find('.', start);
        if (end == std::string_view::npos) end = input.size();
        if (count == 4) return std::nullopt;
        auto number = parse_ipv4_number(input.substr(start, end - start));
        if (!number) return std::nullopt;
        numbers[count++] = *number;
        if (end == input.size()) break;
        start = end + 1;
    }
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    // The last part fills all the bytes the earlier ones leave. In "127.1" count is 2, so the
    // limit is 2^24, and 1 + (127 << 24) is 127.0.0.1.
    const std::uint64_t limit = 1ull << (8 * (5 - count));
    if (numbers[count - 1] >= limit) return std::nullopt;
    std::uint64_t address = numbers[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
    Ipv6Address address{};
    int piece_index = 0;
    // Index of the first piece after "::", or -1 while none has been seen.
    int compress = -1;
    std::size_t p = 0;
    const std::size_t n = input.size();
    auto at = [&](std::size_t i) -> int {
        return i < n ? static_cast<unsigned char>(input[i]) : -1;
    };
    auto hex_at = [&](std::size_t i) -> int {
        return i < n ? percent::hex_value(static_cast<unsigned char>(input[i])) : -1;
    };

    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece_index;
    }
    while (at(p) != -1) {
        if (piece_index == 8) return std::nullopt;
        // The separator after a piece is consumed further down, so a colon here is the second of
        // "::".
        if (at(p) == ':') {
            if (compress != -1) return std::nullopt;
            ++p;
            compress = ++piece_index;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && hex_at(p) >= 0) {
            value = value * 16 + static_cast<unsigned>(hex_at(p));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            // The digits just read as hex are the first decimal number, so step back and read them
            // again.
            p -= static_cast<std::size_t>(length);
            // The dotted part fills two pieces, so it can start no later than index 6.
            if (piece_index > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(p) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                if (at(p) == -1 || !is_ascii_digit(static_cast<unsigned char>(at(p)))) {
                    return std::nullopt;
                }
                while (at(p) != -1 && is_ascii_digit(static_cast<unsigned char>(at(p)))) {
                    const int number = at(p) - '0';
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        return std::nullopt;
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                // Two decimal numbers share a piece: 192 and 168 give 0xC0 * 0x100 + 0xA8 =
                // 0xC0A8.
                address[piece_index] =
                    static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            // One colon at the very end, as in "1:", is refused; in "1::" the second colon is left
            // for the next turn.
            if (at(p) == -1) return std::nullopt;
        } else if (at(p) != -1) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress != -1) {
        int swaps = piece_index - compress;
        piece_index = 7;
        // Moves the pieces read after "::" to the end, last one first, leaving zeros in the gap.
        // For "1::2", compress is 2 and piece_index 3, so one swap exchanges index 7 with index 2.
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    out.reserve(15);
    for (int i = 3; i >= 0; --i) {
        out += std::to_string((address >> (8 * i)) & 0xFF);
        if (i != 0) out.push_back('.');
    }
    return out;
}

std::string serialize_ipv6(const Ipv6Address& address) {
    // The first longest run of two or more zero pieces is written as "::".
    int compress = -1;
    // Starting at 1 and comparing with > leaves a single zero piece written out and keeps the
    // earlier of two equal runs.
    int best_length = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_length) {
            best_length = j - i;
            compress = i;
        }
        i = j;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(39);
    for (int i = 0; i < 8; ++i) {
        if (i == compress) {
            // The piece before has already written one colon, so only a run at the start needs
            // both.
            out += i == 0 ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        const std::uint16_t piece = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (piece >> shift) & 0xF;
            // Leading zeros are dropped, but the last digit is written even when zero, so a zero
            // piece gives "0".
            if (digit != 0 || started || shift == 0) {
                out.push_back(hex[digit]);
                started = true;
            }
        }
        if (i != 7) out.push_back(':');
    }
    return out;
}

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return std::nullopt;
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::nullopt;
        std::string out;
        out.reserve(41);
        out.push_back('[');
        out += serialize_ipv6(*address);
        out.push_back(']');
        return out;
    }
    // An empty opaque host is accepted and stays empty; an empty domain is refused by the next
    // line.
    if (is_opaque) return parse_opaque_host(input);
    if (input.empty()) return std::nullopt;

    std::optional<std::string> ascii;
    if (input.find('%') == std::string_view::npos) {
        ascii = domain_to_ascii(input);  // IDNA refuses text that is not UTF-8
    } else {
        const std::string domain = percent_decode(input);
        // Bytes that are not UTF-8 decode to U+FFFD, which IDNA disallows.
        if (!text::is_valid_utf8(domain)) return std::nullopt;
        ascii = domain_to_ascii(domain);
    }
    if (!ascii) return std::nullopt;
    if (ends_in_a_number(*ascii)) {
        auto address = parse_ipv4(*ascii);
        if (!address) return std::nullopt;
        return serialize_ipv4(*address);
    }
    return ascii;
}

}  // namespace corvane::url
