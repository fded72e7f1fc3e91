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

// The text member `name` of the arguments, 1 to 200 bytes, unchanged; else
// "The import dialog sent no <name>.".
Result<std::string> get_import_dialog_string_arg(const Json& args, std::string_view name);

// {"confirmed": true, "sensitiveSiteIds": [...], "siteIds": [...]} from the
// arguments' `selection` (read with parse_import_selection of
// browser/selection_readers.h); `siteIds` is read first and must not be empty.
Result<Json> parse_import_site_selection(const Json& args);

}  // namespace corvane::browser
