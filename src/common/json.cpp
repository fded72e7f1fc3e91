/*
 * Turns text into Json values and back, and reports bad input as a value. Parsing checks UTF-8,
 * the byte-order mark and the nesting depth, in that order, before the library's reader sees the
 * text; TreeReader then builds the tree and keeps the first error's wording. The member lookups
 * give the same empty answer for a missing name, a wrong type and a value that is not an object.
 * The hand-written quoting has to match the library's writer byte for byte.
 */
#include "common/json.h"

#include "common/text.h"

namespace corvane::json {

namespace {

// Arrays and objects nested deeper than this are refused before parsing:
// copying or comparing such a value recurses once per level.
constexpr std::size_t kMaxDepth = 512;

// Counts open brackets outside strings in one pass, without checking that they pair up; that is
// left to the parser. With 512 opening brackets in a row the text passes, and the 513th refuses
// it.
bool nesting_within_limit(std::string_view text) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                // Skips the escaped character, so that `\"` does not end the string and the
                // brackets after it are not counted.
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The guard above keeps a stray closing bracket from wrapping the unsigned count; the
            // parser rejects such text later.
            --depth;
        }
    }
    return true;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The library's tree builder, keeping the text of the first syntax error
// instead of throwing it.
class TreeReader : public nlohmann::detail::json_sax_dom_parser<Json> {
public:
    // The `false` turns off the base class's own throwing.
    explicit TreeReader(Json& tree) : json_sax_dom_parser(tree, false) {}

    // Hides the base class's handler of the same name. It is a template because the reader reports
    // more than one exception type: a number such as 1e999 arrives as out of range, not as a
    // syntax error. Returning false stops the parse.
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        if (reason.empty()) reason = error.what();
        return false;
    }

    std::string reason;
};

}  // namespace

Result<Json> parse_or_error(std::string_view text) {
    if (!text::is_valid_utf8(text)) return fail("the text is not valid UTF-8");
    // The library would skip a leading mark silently, so it has to be refused here.
    if (text.starts_with(kByteOrderMark)) return fail("the text starts with a byte-order mark");
    if (!nesting_within_limit(text)) return fail("arrays or objects are nested too deeply");
    Json value;
    TreeReader reader(value);
    const bool ok = Json::sax_parse(text.begin(), text.end(), &reader);
    if (!ok || !reader.reason.empty() || value.is_discarded()) {
        return fail(reader.reason.empty() ? std::string("the text is not JSON") : reader.reason);
    }
    return value;
}

std::optional<Json> parse(std::string_view text) {
    auto value = parse_or_error(text);
    if (!value) return std::nullopt;
    return std::move(*value);
}

std::optional<std::string> string_member(const Json& value, std::string_view name) {
    if (!value.is_object()) return std::nullopt;
    const auto it = value.find(name);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<bool> bool_member(const Json& value, std::string_view name) {
    if (!value.is_object()) return std::nullopt;
    const auto it = value.find(name);
    if (it == value.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::optional<std::uint64_t> u64_member(const Json& value, std::string_view name) {
    if (!value.is_object()) return std::nullopt;
    const auto it = value.find(name);
    // A negative number is stored as signed and gives nothing. So does a value built in code from
    // a plain int, such as Json(16), because it is stored as signed too.
    if (it == value.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

std::string dump_pretty(const Json& value, int indent) {
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void append_quoted(std::string& out, std::string_view text) {
    // Invalid UTF-8 is rare; the library's writer replaces it.
    if (!text::is_valid_utf8(text)) {
        out += dump(Json(std::string(text)));
        return;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Ordinary bytes are only passed over here and copied later as one run. The comparison
        // needs the unsigned value: as a signed char, bytes from 0x80 up would be negative and
        // look like control characters.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
    }
    // Copies what follows the last escape, or the whole text when nothing needed one.
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

}  // namespace corvane::json
