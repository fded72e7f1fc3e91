#include "browser/model/helper_operations.h"

#include "browser/model/shared.h"
#include "platform/files.h"

namespace corvane::browser {

namespace {

Result<ImportedSiteList> list_on_this_platform(const LoginImportHelper& helper,
                                               std::string_view profile) {
    if (!helper.store_lookup(profile)) return ImportedSiteList{};
    return fail(std::string(kSignInsOnMacOnly));
}

Result<std::vector<ImportedCookie>> read_on_this_platform(const LoginImportHelper& helper,
                                                          std::string_view profile,
                                                          std::uint64_t /*revision*/,
                                                          const TextSet& /*hosts*/) {
    if (!helper.store_lookup(profile)) return fail(std::string(kNoImportedSignIns));
    return fail(std::string(kSignInsOnMacOnly));
}

Status clear_on_this_platform(const LoginImportHelper& helper,
                              const std::optional<std::string>& profile) {
    // An unpaired profile has nothing in the helper's store, whatever the
    // folder holds (or whether it can be read at all).
    if (profile && !helper.store_lookup(*profile)) return {};
    const auto kind = platform::file_kind(helper.paths.profiles_folder / kProfilesDatabase);
    // A clear that could not look must not report that nothing was there.
    if (!kind) return fail(kind.error());
    if (*kind != platform::FileKind::regular) return {};
    // The helper would be asked here ({"all":true} or {"profileId": the
    // store profile id}); it is never started on this platform.
    return fail(std::string(kSignInsOnMacOnly));
}

}  // namespace

LoginImportOperations platform_login_import_operations() {
    return {list_on_this_platform, read_on_this_platform, clear_on_this_platform};
}

Result<ImportedSiteList> list_imported_sites(const LoginImportHelper& helper,
                                             std::string_view profile) {
    return helper.operations.list_imported_sites(helper, profile);
}

Result<std::vector<ImportedCookie>> read_imported_sign_ins(const LoginImportHelper& helper,
                                                           std::string_view profile,
                                                           std::uint64_t revision,
                                                           const TextSet& hosts) {
    return helper.operations.read_imported_sign_ins(helper, profile, revision, hosts);
}

Status clear_imported_sign_ins(const LoginImportHelper& helper,
                               const std::optional<std::string>& profile) {
    return helper.operations.clear_imported_sign_ins(helper, profile);
}

}  // namespace corvane::browser
