/*
 * Pulls typed values out of parsed JSON. The two field readers stop at the first mismatch with an
 * error that names the key, while the tool group reader passes over entries that do not fit and
 * returns the rest.
 */
#include "browser/field_readers.h"

namespace corvane::browser {

Result<std::string> read_string_field(const Json& value, std::string_view key) {
    if (auto text = json::string_member(value, key)) return std::move(*text);
    return fail(std::string(key) + " must be a string");
}

Result<std::vector<std::string>> read_string_list(const Json& value, std::string_view key) {
    const auto not_a_list = [&] { return fail(std::string(key) + " must be a list"); };
    if (!value.is_object()) return not_a_list();
    const auto it = value.find(key);
    // The end test must come before the iterator is dereferenced.
    if (it == value.end() || !it->is_array()) return not_a_list();
    std::vector<std::string> texts;
    texts.reserve(it->size());
    for (const Json& entry : *it) {
        // One bad entry fails the whole read: ["a", 1] gives the error, not a list holding "a".
        if (!entry.is_string()) return fail(std::string(key) + " holds a non-string");
        texts.push_back(entry.get<std::string>());
    }
    return texts;
}

std::vector<std::string> enabled_tool_group_names(const Json& groups) {
    std::vector<std::string> names;
    if (!groups.is_array()) return names;
    for (const Json& entry : groups) {
        // A missing `enabled` compares unequal to true, so such an entry is skipped like a
        // disabled one.
        if (json::bool_member(entry, "enabled") != true) continue;
        auto group = json::string_member(entry, "group");
        if (!group || *group == "browser") continue;
        names.push_back(std::move(*group));
    }
    return names;
}

}  // namespace corvane::browser
