#pragma once
// The destination of an import: the browser profile it is for, and the login
// import helper's store profile paired with it (`profile_store`, saved as
// `storeProfiles`).
#include <optional>
#include <string>

#include "browser/import/helper_process.h"
#include "browser/model/shared.h"

namespace corvane::browser {

inline constexpr std::string_view kProfileNotMade = "The browser profile could not be made.";

struct ImportTarget {
    std::string id;
    std::string label;
};

// The profile whose id is exactly `requested`, else the current profile;
// none only when the browser has no profile at all.
std::optional<ImportTarget> resolve_import_target(BrowserShared& shared,
                                                  const std::optional<std::string>& requested);

// The store profile paired with the browser profile `id` when the helper
// still lists it (one `profiles` request); otherwise the helper makes one
// (`create_profile` with `label`), the pairing is stored and the settings
// saved. The caller holds the import session; no model lock is held while
// the helper is asked or the settings are saved.
std::expected<std::string, ImportError> ensure_store_profile(HelperProcess& helper,
                                                             BrowserShared& shared,
                                                             const std::string& id,
                                                             const std::string& label);

}  // namespace corvane::browser
