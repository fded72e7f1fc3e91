/*
 * Turns URL text into a Url and writes a Url or its parts back as text. parse() cleans the input
 * with preprocess(), then Parser::run() hands it to step(), which moves from State to State and
 * fills url_ with pieces that are already encoded. The parser holds only a view of the text and a
 * pointer to the base, so both must stay alive until run() returns. href() and the part getters
 * join the stored pieces without encoding again, which is why set_query() and set_fragment()
 * expect encoded text.
 */
#include "url/url.h"

#include <cstring>

#include "common/text.h"
#include "url/host.h"
#include "url/percent.h"

namespace corvane::url {

namespace {

using percent::Set;
using Segments = std::vector<std::string>;

// Bytes are read as 0 to 255, so -1 can stand for the end without clashing with a NUL or 0xFF byte
// in the input.
constexpr int kEof = -1;

constexpr bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
constexpr char to_lower(int c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
}

// Folds only `a`; `lower` has to be in lower case already or a match is missed. "%2E" equals "%2e"
// here.
bool equals_ignore_case(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (to_lower(static_cast<unsigned char>(a[i])) != lower[i]) return false;
    }
    return true;
}

bool is_single_dot(std::string_view s) { return s == "." || equals_ignore_case(s, "%2e"); }

bool is_double_dot(std::string_view s) {
    return s == ".." || equals_ignore_case(s, ".%2e") || equals_ignore_case(s, "%2e.") ||
           equals_ignore_case(s, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
           (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return is_windows_drive_letter(s) && s[1] == ':';
}

// The letter pair must stand alone or be followed by a delimiter: "C:", "C|/x" and "C:?q" match,
// "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

void shorten_path(Url& u) {
    auto& path = std::get<Segments>(u.path);
    if (u.scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
        return;
    }
    if (!path.empty()) path.pop_back();
}

struct Scan {
    bool tab_or_newline = false;
    bool non_ascii = false;
};

// Looks for ASCII tab or newline and for bytes above 0x7F, eight bytes at a time.
Scan scan(std::string_view s) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = 0x8080808080808080;
    // Non-zero when some byte of `v` equals `b` (exact for "some", not for "which").
    auto has_byte = [](std::uint64_t v, std::uint8_t b) {
        // The XOR makes a byte equal to `b` zero, and subtracting 1 from it borrows and sets its
        // high bit. `~x` rules out bytes whose high bit was set before. A borrow can spill into
        // the byte above a real match, so a set bit does not say which byte matched.
        const std::uint64_t x = v ^ (ones * b);
        return (x - ones) & ~x & highs;
    };
    std::uint64_t high_bits = 0;
    std::uint64_t tab_or_newline = 0;
    std::size_t i = 0;
    // The memcpy allows a load from an unaligned address. Up to seven bytes remain for the plain
    // loop below, so nothing past the end of the view is read.
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t v;
        std::memcpy(&v, s.data() + i, 8);
        high_bits |= v & highs;
        tab_or_newline |= has_byte(v, '\t') | has_byte(v, '\n') | has_byte(v, '\r');
    }
    Scan found{tab_or_newline != 0, high_bits != 0};
    for (; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        found.tab_or_newline |= c == '\t' || c == '\n' || c == '\r';
        found.non_ascii |= c >= 0x80;
    }
    return found;
}

// Removes leading and trailing C0 control or space, and every ASCII tab or
// newline. Text that is not UTF-8 has each bad byte replaced by U+FFFD. Returns
// a view of `input` when nothing had to be removed or replaced.
std::string_view preprocess(std::string_view input, std::string& storage) {
    std::size_t begin = 0;
    std::size_t end = input.size();
    while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
    std::string_view trimmed = input.substr(begin, end - begin);

    const Scan found = scan(trimmed);
    const bool has_tab_or_newline = found.tab_or_newline;
    // The costlier UTF-8 check runs only when a byte above 0x7F was seen, because pure ASCII is
    // valid by definition.
    const bool valid = !found.non_ascii || text::is_valid_utf8(trimmed);
    if (!has_tab_or_newline && valid) return trimmed;

    storage.clear();
    // This is only a starting size: in the decoding branch a bad byte can grow to the three bytes
    // of U+FFFD.
    storage.reserve(trimmed.size());
    if (valid) {
        for (char ch : trimmed) {
            if (ch != '\t' && ch != '\n' && ch != '\r') storage.push_back(ch);
        }
    } else {
        std::size_t pos = 0;
        while (pos < trimmed.size()) {
            const char32_t c = text::decode_next(trimmed, pos);
            if (c != U'\t' && c != U'\n' && c != U'\r') text::append_utf8(storage, c);
        }
    }
    // The returned view points into `storage`, so the caller must keep that string alive and
    // unchanged while the view is in use.
    return storage;
}

enum class State {
    scheme_start,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

// The basic URL parser without URL or state override. `p_` walks the bytes of
// the preprocessed input; stepping it back is how the algorithm's "decrease
// pointer by 1" runs the next state on the same byte. States whose text runs
// up to a delimiter (scheme, authority, host, path segments, query, fragment)
// take the whole run at once and leave `p_` on its last byte.
class Parser {
public:
    Parser(std::string_view input, const Url* base) : in_(input), base_(base) {}

    std::optional<Url> run();

private:
    // Accepts positions before the start and past the end, so lookahead such as at(p_ + 1) needs
    // no bounds check of its own.
    int at(std::ptrdiff_t i) const {
        return i >= 0 && static_cast<std::size_t>(i) < in_.size()
                   ? static_cast<unsigned char>(in_[static_cast<std::size_t>(i)])
                   : kEof;
    }
    // Valid only while `p_` is not negative. Steps may leave it at -1, but run() increments it
    // before the next step reads it.
    std::size_t pos() const { return static_cast<std::size_t>(p_); }
    std::string_view rest() const { return in_.substr(std::min(pos(), in_.size())); }
    // Leaves `p_` so that the next step reads the byte at `next`.
    void resume_at(std::size_t next) { p_ = static_cast<std::ptrdiff_t>(next) - 1; }

    bool special_slash(int c) const { return c == '/' || (special_ && c == '\\'); }
    bool ends_authority(int c) const {
        return c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\');
    }
    Segments& segments() { return std::get<Segments>(url_.path); }

    void copy_base_authority() {
        url_.username = base_->username;
        url_.password = base_->password;
        url_.host = base_->host;
        url_.port = base_->port;
    }
    // `special_` caches a property of the scheme and decides whether "\" is a delimiter, so the
    // two have to change together.
    void set_scheme(std::string_view scheme) {
        url_.scheme.assign(scheme);
        special_ = is_special_scheme(url_.scheme);
    }
    void start_query() {
        url_.query.emplace();
        state_ = State::query;
    }
    void start_fragment() {
        url_.fragment.emplace();
        state_ = State::fragment;
    }

    bool step(int c);  // false: the input is not a URL
    void step_scheme_start(int c);
    bool step_authority();
    bool step_host();
    bool step_port(int c);
    void step_file(int c);
    void step_file_slash(int c);
    bool step_file_host();
    void step_path(int c);
    void append_run(std::string& out, std::string_view stops, Set set);

    std::string_view in_;
    const Url* base_;
    Url url_;
    State state_ = State::scheme_start;
    std::string buffer_;  // a drive letter from the file host state, or port digits
    std::ptrdiff_t p_ = 0;
    bool special_ = false;
};

std::optional<Url> Parser::run() {
    const auto n = static_cast<std::ptrdiff_t>(in_.size());
    for (p_ = 0;; ++p_) {
        if (!step(at(p_))) return std::nullopt;
        if (p_ >= n) break;
    }
    return std::move(url_);
}

// Appends the bytes from `p_` up to the first of `stops` (or the end),
// percent-encoded, and leaves `p_` on the last byte taken.
void Parser::append_run(std::string& out, std::string_view stops, Set set) {
    // With empty `stops` nothing is found and the run reaches the end of the input, which the
    // fragment state relies on. Callers come here only on a byte that is not a stop, so at least
    // one byte is taken and the parser moves forward.
    std::size_t end = in_.find_first_of(stops, pos());
    if (end == std::string_view::npos) end = in_.size();
    percent::append_encoded(out, in_.substr(pos(), end - pos()), set);
    resume_at(end);
}

bool Parser::step(int c) {
    switch (state_) {
        case State::scheme_start:
            step_scheme_start(c);
            return true;

        case State::no_scheme:
            // Without a base a relative reference fails. A base with an opaque path has no
            // segments to resolve against, so only "#..." is accepted: "#x" on "mailto:a" gives
            // "mailto:a#x".
            if (base_ == nullptr || (has_opaque_path(*base_) && c != '#')) return false;
            if (has_opaque_path(*base_)) {
                set_scheme(base_->scheme);
                url_.path = base_->path;
                url_.query = base_->query;
                start_fragment();
            } else if (base_->scheme != "file") {
                state_ = State::relative;
                --p_;
            } else {
                state_ = State::file;
                --p_;
            }
            return true;

        case State::special_relative_or_authority:
            // The input repeats the scheme of its base. Only "//" right after the colon starts a
            // new authority; with an https base, "https:b" is resolved like "b".
            if (c == '/' && at(p_ + 1) == '/') {
                state_ = State::special_authority_ignore_slashes;
                ++p_;
            } else {
                state_ = State::relative;
                --p_;
            }
            return true;

        case State::path_or_authority:
            if (c == '/') {
                state_ = State::authority;
            } else {
                state_ = State::path;
                --p_;
            }
            return true;

        case State::relative:
            set_scheme(base_->scheme);
            if (special_slash(c)) {
                state_ = State::relative_slash;
            } else {
                copy_base_authority();
                url_.path = base_->path;
                url_.query = base_->query;
                if (c == '?') {
                    start_query();
                } else if (c == '#') {
                    start_fragment();
                } else if (c != kEof) {
                    url_.query.reset();
                    shorten_path(url_);
                    state_ = State::path;
                    --p_;
                }
            }
            return true;

        case State::relative_slash:
            if (special_slash(c)) {
                state_ = special_ ? State::special_authority_ignore_slashes : State::authority;
            } else {
                copy_base_authority();
                state_ = State::path;
                --p_;
            }
            return true;

        case State::special_authority_slashes:
            state_ = State::special_authority_ignore_slashes;
            if (c == '/' && at(p_ + 1) == '/') {
                ++p_;
            } else {
                --p_;
            }
            return true;

        case State::special_authority_ignore_slashes:
            if (c != '/' && c != '\\') {
                state_ = State::authority;
                --p_;
            }
            return true;

        case State::authority:
            return step_authority();
        case State::host:
            return step_host();
        case State::port:
            return step_port(c);
        case State::file:
            step_file(c);
            return true;
        case State::file_slash:
            step_file_slash(c);
            return true;
        case State::file_host:
            return step_file_host();

        case State::path_start:
            if (special_) {
                state_ = State::path;
                if (c != '/' && c != '\\') --p_;
            } else if (c == '?') {
                start_query();
            } else if (c == '#') {
                start_fragment();
            } else if (c != kEof) {
                state_ = State::path;
                if (c != '/') --p_;
            }
            return true;

        case State::path:
            step_path(c);
            return true;

        case State::opaque_path:
            if (c == '?') {
                start_query();
            } else if (c == '#') {
                start_fragment();
            } else if (c != kEof) {
                append_run(std::get<OpaquePath>(url_.path).text, "?#", Set::c0_control);
            }
            return true;

        case State::query:
            if (c == '#') {
                start_fragment();
            } else if (c != kEof) {
                append_run(*url_.query, "#", special_ ? Set::special_query : Set::query);
            }
            return true;

        case State::fragment:
            if (c != kEof) append_run(*url_.fragment, std::string_view(), Set::fragment);
            return true;
    }
    return false;
}

// Scheme start and scheme states: an ASCII letter, then letters, digits, "+",
// "-" or ".", then ":". Anything else means there is no scheme and parsing
// starts over from the first byte.
void Parser::step_scheme_start(int c) {
    std::size_t end = pos();
    if (is_ascii_alpha(c)) {
        ++end;
        while (end < in_.size()) {
            const int d = static_cast<unsigned char>(in_[end]);
            if (!(is_ascii_alpha(d) || is_ascii_digit(d) || d == '+' || d == '-' || d == '.')) {
                break;
            }
            ++end;
        }
    }
    // `end` stays at pos() when the first byte is not a letter. Setting `p_` to -1 makes the
    // increment in run() land on byte 0 again, so no_scheme sees the whole input.
    if (end == pos() || at(static_cast<std::ptrdiff_t>(end)) != ':') {
        state_ = State::no_scheme;
        p_ = -1;
        return;
    }
    // This state runs only at position 0, so the first `end` bytes are exactly the scheme.
    url_.scheme.resize(end);
    for (std::size_t i = 0; i < end; ++i) url_.scheme[i] = to_lower(in_[i]);
    special_ = is_special_scheme(url_.scheme);
    p_ = static_cast<std::ptrdiff_t>(end);  // on the ":"

    // "file" is special as well, so it has to be tested before the branches on `special_`, or it
    // would be sent to the authority states.
    if (url_.scheme == "file") {
        state_ = State::file;
    } else if (special_ && base_ != nullptr && base_->scheme == url_.scheme) {
        state_ = State::special_relative_or_authority;
    } else if (special_) {
        state_ = State::special_authority_slashes;
    } else if (at(p_ + 1) == '/') {
        state_ = State::path_or_authority;
        ++p_;
    } else {
        url_.path = OpaquePath{};
        state_ = State::opaque_path;
    }
}

// Authority state. Everything before the last "@" of the authority is the
// userinfo: the username up to its first ":", the password after it, with
// every other "@" and ":" percent-encoded.
bool Parser::step_authority() {
    std::size_t end = pos();
    while (!ends_authority(at(static_cast<std::ptrdiff_t>(end)))) ++end;
    const std::string_view authority = in_.substr(pos(), end - pos());
    // Searching from the right lets the userinfo contain "@". For "u:p@q:r@h" the username is "u",
    // the password becomes "p%40q%3Ar" and the host text is "h".
    const std::size_t at_sign = authority.rfind('@');
    state_ = State::host;
    if (at_sign == std::string_view::npos) {
        // Steps back so that the host state starts on the first byte of this same text.
        --p_;
        return true;
    }
    if (at_sign + 1 == authority.size()) return false;  // credentials but no host
    const std::string_view userinfo = authority.substr(0, at_sign);
    const std::size_t colon = userinfo.find(':');
    percent::append_encoded(url_.username, userinfo.substr(0, colon), Set::userinfo);
    if (colon != std::string_view::npos) {
        percent::append_encoded(url_.password, userinfo.substr(colon + 1), Set::userinfo);
    }
    p_ += static_cast<std::ptrdiff_t>(at_sign);  // on the "@"
    return true;
}

// Host state: the host runs up to a ":" outside brackets, or the end of the
// authority.
bool Parser::step_host() {
    std::size_t end = pos();
    bool inside_brackets = false;
    // Colons inside brackets belong to an IPv6 address, so "[::1]:80" splits at the last colon
    // only. The loop ends even without a closing bracket, because ends_authority() is true for
    // kEof.
    for (;; ++end) {
        const int c = at(static_cast<std::ptrdiff_t>(end));
        if ((c == ':' && !inside_brackets) || ends_authority(c)) break;
        if (c == '[') inside_brackets = true;
        if (c == ']') inside_brackets = false;
    }
    const std::string_view text = in_.substr(pos(), end - pos());
    if (at(static_cast<std::ptrdiff_t>(end)) == ':') {
        if (text.empty()) return false;
        state_ = State::port;
        p_ = static_cast<std::ptrdiff_t>(end);  // on the ":"
    } else {
        // Special URLs need a host. For other schemes an empty text goes on to parse_host() as an
        // opaque host.
        if (special_ && text.empty()) return false;
        state_ = State::path_start;
        resume_at(end);
    }
    auto parsed = parse_host(text, !special_);
    if (!parsed) return false;
    url_.host = std::move(parsed);
    return true;
}

// Takes one digit per step into `buffer_` and converts at the delimiter. "00080" is held as "80",
// and a sixth significant digit fails at once, so the value is at most 99999 and cannot overflow
// before the range check.
bool Parser::step_port(int c) {
    if (is_ascii_digit(c)) {
        // Leading zeros are dropped so that a long run of them stays short;
        // more than five significant digits is out of range.
        if (buffer_ == "0") {
            buffer_[0] = static_cast<char>(c);
        } else {
            buffer_.push_back(static_cast<char>(c));
        }
        return buffer_.size() <= 5;
    }
    if (!ends_authority(c)) return false;
    if (!buffer_.empty()) {
        unsigned value = 0;
        for (char ch : buffer_) value = value * 10 + static_cast<unsigned>(ch - '0');
        if (value > 65535) return false;
        const auto port_number = static_cast<std::uint16_t>(value);
        if (default_port(url_.scheme) == port_number) {
            url_.port.reset();
        } else {
            url_.port = port_number;
        }
        // step_path() begins its segment with whatever is in `buffer_`, so digits left here would
        // turn up in the path.
        buffer_.clear();
    }
    state_ = State::path_start;
    --p_;
    return true;
}

void Parser::step_file(int c) {
    set_scheme("file");
    url_.host = std::string();
    if (c == '/' || c == '\\') {
        state_ = State::file_slash;
        return;
    }
    if (base_ != nullptr && base_->scheme == "file") {
        url_.host = base_->host;
        url_.path = base_->path;
        url_.query = base_->query;
        if (c == '?') {
            start_query();
            return;
        }
        if (c == '#') {
            start_fragment();
            return;
        }
        if (c != kEof) {
            url_.query.reset();
            if (!starts_with_windows_drive_letter(rest())) {
                shorten_path(url_);
            } else {
                segments().clear();
            }
            state_ = State::path;
            --p_;
        }
        return;
    }
    state_ = State::path;
    --p_;
}

void Parser::step_file_slash(int c) {
    if (c == '/' || c == '\\') {
        state_ = State::file_host;
        return;
    }
    if (base_ != nullptr && base_->scheme == "file") {
        url_.host = base_->host;
        const auto* base_path = std::get_if<Segments>(&base_->path);
        if (!starts_with_windows_drive_letter(rest()) && base_path && !base_path->empty() &&
            is_normalized_windows_drive_letter((*base_path)[0])) {
            segments().push_back((*base_path)[0]);
        }
    }
    state_ = State::path;
    --p_;
}

bool Parser::step_file_host() {
    // A colon is not a delimiter here, so "C:" arrives in one piece and no port is split off.
    std::size_t end = in_.find_first_of("/\\?#", pos());
    if (end == std::string_view::npos) end = in_.size();
    const std::string_view text = in_.substr(pos(), end - pos());
    resume_at(end);
    state_ = State::path_start;
    if (is_windows_drive_letter(text)) {
        // Not a host: the drive letter becomes the first path segment.
        buffer_.assign(text);
        state_ = State::path;
    } else if (text.empty()) {
        url_.host = std::string();
    } else {
        auto parsed = parse_host(text, false);
        if (!parsed) return false;
        if (*parsed == "localhost") parsed->clear();
        url_.host = std::move(parsed);
    }
    return true;
}

// Path state: one segment up to "/" ("\" too for special URLs), "?", "#" or
// the end, then the delimiter.
void Parser::step_path(int c) {
    std::string segment = std::move(buffer_);
    // A moved-from string has no guaranteed content, so it is cleared to keep this segment out of
    // the next one.
    buffer_.clear();
    // When `c` is already a delimiter or the end, the segment is just what `buffer_` held, usually
    // nothing. That is how "/a//b" keeps its empty middle segment and "/a/" its empty last one.
    if (!(c == kEof || special_slash(c) || c == '?' || c == '#')) {
        std::size_t end = in_.find_first_of(special_ ? "/\\?#" : "/?#", pos());
        if (end == std::string_view::npos) end = in_.size();
        percent::append_encoded(segment, in_.substr(pos(), end - pos()), Set::path);
        p_ = static_cast<std::ptrdiff_t>(end);
        c = at(p_);
    }
    const bool slash = special_slash(c);
    // The test also works after encoding, because "%" is not in the path set and "%2e" survives. A
    // final dot segment leaves an empty one to keep the trailing slash: "/a/b/.." becomes "/a/",
    // while in "/a/../b" the next segment follows by itself.
    if (is_double_dot(segment)) {
        shorten_path(url_);
        if (!slash) segments().emplace_back();
    } else if (is_single_dot(segment)) {
        if (!slash) segments().emplace_back();
    } else {
        auto& path = segments();
        if (path.empty()) {
            path.reserve(4);
            // Only the first segment of a file path can be a drive letter; "C|" is stored as "C:",
            // the form that shorten_path() recognises.
            if (url_.scheme == "file" && is_windows_drive_letter(segment)) segment[1] = ':';
        }
        path.push_back(std::move(segment));
    }
    if (c == '?') {
        start_query();
    } else if (c == '#') {
        start_fragment();
    }
}

// Each segment brings its own leading slash, so the list "a", "" prints as "/a/" and an empty list
// prints nothing.
void append_path(std::string& out, const Url& u) {
    if (const auto* opaque = std::get_if<OpaquePath>(&u.path)) {
        out += opaque->text;
        return;
    }
    for (const auto& segment : std::get<Segments>(u.path)) {
        out.push_back('/');
        out += segment;
    }
}

void strip_trailing_spaces_from_opaque_path(Url& u) {
    auto* opaque = std::get_if<OpaquePath>(&u.path);
    // While a query or fragment follows, the spaces are inside the URL. Once both are gone they
    // would end the text, and parsing it again would trim them, so they are removed to keep href()
    // stable.
    if (opaque == nullptr || u.fragment || u.query) return;
    while (!opaque->text.empty() && opaque->text.back() == ' ') opaque->text.pop_back();
}

}  // namespace

std::optional<Url> parse(std::string_view input, const Url* base) {
    std::string storage;
    // `storage` is declared before the parser and lives until the return, because the cleaned text
    // may be a view into it.
    Parser parser(preprocess(input, storage), base);
    return parser.run();
}

std::optional<Url> parse(std::string_view input, std::string_view base) {
    auto base_url = parse(base);
    // A base that does not parse fails the call, even if `input` is an absolute URL that needs no
    // base.
    if (!base_url) return std::nullopt;
    return parse(input, &*base_url);
}

std::string href(const Url& u, bool exclude_fragment) {
    std::string out;
    std::size_t size = u.scheme.size() + 1;
    // An upper bound to avoid regrowth: 2 for "//", 2 for the ":" and "@" of the credentials, and
    // 6 for the longest port, ":65535". The 2 added to the path below covers "/.".
    if (u.host) size += 2 + u.username.size() + u.password.size() + 2 + u.host->size() + 6;
    if (const auto* segments = std::get_if<Segments>(&u.path)) {
        for (const auto& s : *segments) size += s.size() + 1;
        size += 2;
    } else {
        size += std::get<OpaquePath>(u.path).text.size();
    }
    if (u.query) size += u.query->size() + 1;
    if (u.fragment) size += u.fragment->size() + 1;
    out.reserve(size);

    out += u.scheme;
    out.push_back(':');
    if (u.host) {
        out += "//";
        // A password without a username is still written, as ":p@". The "@" is left out only when
        // both are empty.
        if (!u.username.empty() || !u.password.empty()) {
            out += u.username;
            if (!u.password.empty()) {
                out.push_back(':');
                out += u.password;
            }
            out.push_back('@');
        }
        out += *u.host;
        if (u.port) {
            out.push_back(':');
            out += std::to_string(*u.port);
        }
    } else if (const auto* segments = std::get_if<Segments>(&u.path);
               segments && segments->size() > 1 && (*segments)[0].empty()) {
        // Keeps "//" at the start of a path from being read back as an authority.
        out += "/.";
    }
    append_path(out, u);
    if (u.query) {
        out.push_back('?');
        out += *u.query;
    }
    if (!exclude_fragment && u.fragment) {
        out.push_back('#');
        out += *u.fragment;
    }
    return out;
}

std::string protocol(const Url& u) { return u.scheme + ":"; }

std::string host(const Url& u) {
    if (!u.host) return std::string();
    if (!u.port) return *u.host;
    return *u.host + ":" + std::to_string(*u.port);
}

std::string hostname(const Url& u) { return u.host.value_or(std::string()); }

std::string port(const Url& u) { return u.port ? std::to_string(*u.port) : std::string(); }

std::string pathname(const Url& u) {
    std::string out;
    append_path(out, u);
    return out;
}

std::string search(const Url& u) {
    // An empty query reads like a missing one here, although href() still shows its "?". hash()
    // treats an empty fragment the same way.
    if (!u.query || u.query->empty()) return std::string();
    return "?" + *u.query;
}

std::string hash(const Url& u) {
    if (!u.fragment || u.fragment->empty()) return std::string();
    return "#" + *u.fragment;
}

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "file" || scheme == "ws" ||
           scheme == "wss" || scheme == "ftp";
}

bool is_special(const Url& u) { return is_special_scheme(u.scheme); }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool has_opaque_path(const Url& u) { return std::holds_alternative<OpaquePath>(u.path); }

// nullopt removes the query, while an empty string leaves a bare "?" in href(). The text is stored
// unchanged, so a raw "#" in it would be read as the start of a fragment when the result is parsed
// again.
void set_query(Url& u, std::optional<std::string> already_encoded) {
    u.query = std::move(already_encoded);
    if (!u.query) strip_trailing_spaces_from_opaque_path(u);
}

void set_fragment(Url& u, std::optional<std::string> already_encoded) {
    u.fragment = std::move(already_encoded);
    if (!u.fragment) strip_trailing_spaces_from_opaque_path(u);
}

std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        const char ch = input[i];
        int high = -1;
        int low = -1;
        // An escape needs two more bytes, so a cut-off "%4" at the end is copied as it is.
        if (ch == '%' && i + 2 < input.size()) {
            high = percent::hex_value(static_cast<unsigned char>(input[i + 1]));
            low = percent::hex_value(static_cast<unsigned char>(input[i + 2]));
        }
        // "%41" gives 4 * 16 + 1 = 65, the letter "A". After a malformed escape only the "%" is
        // copied and the next byte is examined afresh, so "%%41" gives "%A". Decoded bytes are not
        // decoded again: "%2541" gives "%41". The result need not be valid UTF-8.
        if (high >= 0 && low >= 0) {
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

}  // namespace corvane::url
