#include "common/json.h"

#include "common/text.h"

namespace corvane::json {

std::optional<Json> parse(std::string_view text) {
    if (!text::is_valid_utf8(text)) return std::nullopt;
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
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

std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace corvane::json
