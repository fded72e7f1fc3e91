#pragma once
// The login import helper's three operations (listing a profile's imported
// sites, reading its imported sign-ins, clearing them) as a table of
// functions, and this platform's table: no helper process is started, the
// answers come from local facts only (has the browser profile a store
// profile, is there a profile database in the helper's profiles folder).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/broker/broker.h"
#include "browser/site_keys.h"
#include "common/result.h"

namespace corvane::browser {

inline constexpr std::string_view kSignInsOnMacOnly =
    "Imported sign-ins are available in Corvane for macOS.";
inline constexpr std::string_view kNoImportedSignIns = "No imported sign-ins are in this profile.";
inline constexpr std::string_view kProfilesDatabase = "profiles.sqlite";

struct ImportedSite {
    std::string host;
    std::uint64_t cookies = 0;
    bool includes_subdomains = false;
    bool sensitive = false;
};

struct ImportedSiteList {
    std::uint64_t revision = 0;
    std::vector<ImportedSite> sites;
};

struct LoginImportHelper;

// Each operation is called with no model lock held; the store lookup inside
// takes the `profile_store` lock for one map lookup.
struct LoginImportOperations {
    std::function<Result<ImportedSiteList>(const LoginImportHelper&, std::string_view profile)>
        list_imported_sites;
    // `revision`: the site-list revision the choice of `hosts` rests on.
    std::function<Result<std::vector<ImportedCookie>>(const LoginImportHelper&,
                                                      std::string_view profile,
                                                      std::uint64_t revision,
                                                      const TextSet& hosts)>
        read_imported_sign_ins;
    // No profile: every profile.
    std::function<Status(const LoginImportHelper&, const std::optional<std::string>& profile)>
        clear_imported_sign_ins;
};

// This platform's operations:
// - listing: revision 0 and no sites for a profile without a store profile,
//   else kSignInsOnMacOnly;
// - reading: kNoImportedSignIns without a store profile, else kSignInsOnMacOnly;
// - clearing: success for a profile without a store profile (the database
//   is not looked at then) and when the profiles folder holds no regular
//   file named kProfilesDatabase; the system's error text when the query
//   for it fails otherwise than by its absence; else kSignInsOnMacOnly.
// Nothing is cached: every call looks again.
LoginImportOperations platform_login_import_operations();

// Calls through the helper's table.
Result<ImportedSiteList> list_imported_sites(const LoginImportHelper& helper,
                                             std::string_view profile);
Result<std::vector<ImportedCookie>> read_imported_sign_ins(const LoginImportHelper& helper,
                                                           std::string_view profile,
                                                           std::uint64_t revision,
                                                           const TextSet& hosts);
Status clear_imported_sign_ins(const LoginImportHelper& helper,
                               const std::optional<std::string>& profile);

}  // namespace corvane::browser
