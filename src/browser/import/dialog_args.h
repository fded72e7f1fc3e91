#pragma once
// Checks of the import dialog's control arguments. Lengths are counted in
// UTF-8 bytes; each failure is the one sentence the control answers.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace corvane::browser {

inline constexpr std::size_t kMaxDialogTextBytes = 200;
inline constexpr std::size_t kMaxSiteIdBytes = 253;
inline constexpr std::size_t kMaxSiteIds = 20000;

// The text member `name` of the arguments, 1 to 200 bytes, unchanged; else
// "The import dialog sent no <name>.".
Result<std::string> get_import_dialog_string_arg(const Json& args, std::string_view name);

// One walk over an array of site ids: the next position, and the sentence of
// the first refusal.
struct SiteIdWalk {
    const Json& array;
    std::size_t position = 0;
    std::optional<std::string> error;
};

// The walk's next id (at most 253 bytes); none when the array is done or the
// element is refused, which stores "Choose the sites to import." and ends it.
std::optional<std::string> next_site_id(SiteIdWalk& walk);

// The site ids of `selection.<member>` in the order sent, repeats kept.
Result<std::vector<std::string>> parse_import_selection(const Json& args, std::string_view member);

// {"confirmed": true, "sensitiveSiteIds": [...], "siteIds": [...]} from the
// arguments' `selection`; `siteIds` is read first and must not be empty.
Result<Json> parse_import_site_selection(const Json& args);

}  // namespace corvane::browser
