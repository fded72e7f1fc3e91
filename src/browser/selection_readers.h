#pragma once
// Readers of the site lists that the sign-in import's requests carry.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace corvane::browser {

// The distinct texts among `elements`, in byte order; other values are skipped.
std::set<std::string> collect_json_strings(const Json::array_t& elements);

// collect_json_strings of the array member `name` of `args`; the empty set
// when `args` is no object or the member is missing or no array.
std::set<std::string> get_string_set_arg(const Json& args, std::string_view name);

// The site ids of the array `selection`.`name` of `args`, in array order with
// repeats kept. Refused with "Choose the sites to import." when the array is
// missing or holds anything but texts of at most 253 bytes, and with "Choose
// fewer sites." when it has more than 20000 elements.
Result<std::vector<std::string>> parse_import_selection(const Json& args, std::string_view name);

}  // namespace corvane::browser
