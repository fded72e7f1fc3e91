/*
 * Validates the import dialog's arguments and rebuilds the site choice as a new object with three
 * members, so nothing else in the arguments travels on with it.
 */
#include "browser/import/dialog_args.h"

#include "browser/selection_readers.h"

namespace corvane::browser {

Result<std::string> get_import_dialog_string_arg(const Json& args, std::string_view name) {
    if (const auto text = json::string_member(args, name);
        text && !text->empty() && text->size() <= kMaxDialogTextBytes) {
        return *text;
    }
    return fail("The import dialog sent no " + std::string(name) + ".");
}

Result<Json> parse_import_site_selection(const Json& args) {
    auto sites = parse_import_selection(args, "siteIds");
    if (!sites) return fail(std::move(sites.error()));
    auto sensitive = parse_import_selection(args, "sensitiveSiteIds");
    if (!sensitive) return fail(std::move(sensitive.error()));
    // Tested after both lists are read, so an error in `sensitiveSiteIds` is reported before an
    // empty choice of sites. An empty sensitive list is not refused here.
    if (sites->empty()) return fail("Choose at least one site.");
    return Json{{"confirmed", true},
                {"sensitiveSiteIds", std::move(*sensitive)},
                {"siteIds", std::move(*sites)}};
}

}  // namespace corvane::browser
